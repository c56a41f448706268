#pragma once
// Adapts a layout to the screen it runs on. The layout states the resolution it
// was designed at (PixelsPerInch) and the height "0" measured there in the
// window's font (TextHeight).
#include "platform/form.h"
#include "platform/system.h"
#include <QRect>
#include <QSize>
#include <vector>

// The whole density of a screen of ppi pixels per inch, as a multiple of 96:
// 96, 120 and 144 are 1, 192 is 2, 288 is 3.
int Density(int ppi);
// The window font's height (negative: character height) on a screen of ppi
// pixels per inch, for a font of designHeight at designPpi.
int ScaledFontHeight(int designHeight, int designPpi, int ppi);
// font at the pixel size nearest its own whose "0" measures textHeight on
// screen; unchanged when no size measures so.
QFont FitFontToTextHeight(QFont font, int textHeight, const IScreen& screen);
// A layout is scaled by the measure of "0" in its font on the screen, which
// grows with the whole density too, and every component is told the density,
// so that what the measure leaves (button and row heights, borders, images)
// grows by it instead: nothing is scaled twice.
// What a layout was scaled for (the screen's pixels per inch), and what it
// was before: the window font's height, every control's bounds and own font
// size, the client size.
struct LayoutScale {
    struct Designed {
        TControl* control;
        QRect bounds;
        int fontPixels; // 0: the parent's font
    };
    int ppi = 0;
    int density = 1; // Density(ppi)
    int designFontHeight = 0;
    QSize designClient;
    std::vector<Designed> design;
};
LayoutScale ScaleLayout(TForm& form, IScreen& screen);
// A layout scaled as scale says, on a screen whose density has changed since:
// scaled again from its design as a start there would. False when the density
// is the same (nothing changes).
bool RescaleLayout(TForm& form, IScreen& screen, LayoutScale& scale);
