#include "app/layout_scaling.h"
#include "platform/scroll_box.h"
#include <algorithm>
#include <cstdlib>

int ScaledFontHeight(int designHeight, int designPpi, int ppi)
{
    return ppi == designPpi ? designHeight : MulDiv(designHeight, ppi, designPpi);
}

QFont FitFontToTextHeight(QFont font, int textHeight, const IScreen& screen)
{
    const auto measure = [&](int size) {
        font.setPixelSize(size);
        return screen.TextHeight(font, "0");
    };
    const int own = std::max(1, font.pixelSize());
    int size = own;
    int height = measure(size);
    const int step = height > textHeight ? -1 : 1;
    // Walk towards the measure; a line is never shorter than its font's size,
    // so no size beyond the measure itself can reach it.
    while (height != textHeight) {
        const int next = size + step;
        if (next < 1 || next > std::max(own, textHeight)) break;
        const int h = measure(next);
        if (step < 0 ? h < textHeight : h > textHeight) break;
        size = next;
        height = h;
    }
    font.setPixelSize(height == textHeight ? size : own);
    return font;
}

void ScaleLayout(TForm& form, IScreen& screen)
{
    const int ppi = screen.PixelsPerInch();
    const int designPpi = form.PixelsPerInch > 0 ? form.PixelsPerInch : ppi;
    const int d = form.TextHeight;
    // The stand-in for the designed font is sized so that "0" measures what it
    // measured in the designed font, so the layout keeps its designed size.
    QFont font = form.Font();
    font.setPixelSize(std::abs(ScaledFontHeight(form.FontHeight(), designPpi, ppi)));
    if (d > 0) font = FitFontToTextHeight(font, MulDiv(d, ppi, designPpi), screen);
    form.SetFont(font);

    const int m = screen.TextHeight(form.Font(), "0");
    if (d <= 0 || m == d) return;
    {
        // Every control from its own values first; alignment afterwards, once.
        TWinControl::AlignmentSuspended scaling;
        const int clientWidth = MulDiv(form.ClientWidth(), m, d);
        const int clientHeight = MulDiv(form.ClientHeight(), m, d);
        for (TControl* c : form.Controls()) c->ScaleBy(m, d);
        form.SetClientSize(clientWidth, clientHeight);
    }
    form.AlignTree();
    ForEachControl(&form, [](TControl* c) {
        if (auto* box = dynamic_cast<TScrollBox*>(c)) {
            box->HorzScrollBar.SetPosition(0);
            box->VertScrollBar.SetPosition(0);
        }
    });
}
