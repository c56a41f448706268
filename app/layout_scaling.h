#pragma once
// Adapts a layout to the screen it runs on. The layout states the resolution it
// was designed at (PixelsPerInch) and the height "0" measured there in the
// window's font (TextHeight).
#include "platform/form.h"
#include "platform/system.h"

// The window font's height (negative: character height) on a screen of ppi
// pixels per inch, for a font of designHeight at designPpi.
int ScaledFontHeight(int designHeight, int designPpi, int ppi);
// font at the pixel size nearest its own whose "0" measures textHeight on
// screen; unchanged when no size measures so.
QFont FitFontToTextHeight(QFont font, int textHeight, const IScreen& screen);
void ScaleLayout(TForm& form, IScreen& screen);
