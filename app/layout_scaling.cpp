#include "app/layout_scaling.h"
#include "platform/scroll_box.h"
#include <algorithm>
#include <cstdlib>

int Density(int ppi)
{
    // ppi / 96 + 0.25, rounded down, in whole numbers.
    return std::max(1, (ppi * 4 + 96) / 384);
}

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

namespace {

// The window's font for a screen of ppi, and the measure of "0" in it.
int FitWindowFont(TForm& form, IScreen& screen, int designFontHeight, int ppi)
{
    const int designPpi = form.PixelsPerInch > 0 ? form.PixelsPerInch : ppi;
    const int d = form.TextHeight;
    // The stand-in for the designed font is sized so that "0" measures what it
    // measured in the designed font, so the layout keeps its designed size.
    QFont font = form.Font();
    font.setPixelSize(std::abs(ScaledFontHeight(designFontHeight, designPpi, ppi)));
    if (d > 0) font = FitFontToTextHeight(font, MulDiv(d, ppi, designPpi), screen);
    form.SetFont(font);
    return screen.TextHeight(form.Font(), "0");
}

void SetDensity(TForm& form, int n)
{
    for (TComponent* c : form.Components()) c->SetDensity(n);
}

// Every control from its own values by m / d first; alignment afterwards, once.
void ScaleControls(TForm& form, int m, int d)
{
    {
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

} // namespace

LayoutScale ScaleLayout(TForm& form, IScreen& screen)
{
    LayoutScale scale;
    scale.ppi = screen.PixelsPerInch();
    scale.designFontHeight = form.FontHeight();
    scale.designClient = QSize(form.ClientWidth(), form.ClientHeight());
    ForEachControl(&form, [&](TControl* c) {
        scale.design.push_back(
            {c, QRect(c->Left(), c->Top(), c->Width(), c->Height()), c->ParentFont ? 0 : c->Font().pixelSize()});
    });
    scale.density = Density(scale.ppi);
    SetDensity(form, scale.density);
    const int d = form.TextHeight;
    const int m = FitWindowFont(form, screen, scale.designFontHeight, scale.ppi);
    if (d > 0 && m != d) ScaleControls(form, m, d);
    else if (scale.density > 1) form.AlignTree();
    return scale;
}

bool RescaleLayout(TForm& form, IScreen& screen, LayoutScale& scale)
{
    const int ppi = screen.PixelsPerInch();
    if (ppi == scale.ppi || ppi <= 0) return false;
    scale.ppi = ppi;
    scale.density = Density(ppi);
    SetDensity(form, scale.density);
    // Back to the layout as designed, then scaled as a start here would.
    {
        TWinControl::AlignmentSuspended restoring;
        for (const LayoutScale::Designed& c : scale.design) {
            c.control->SetBounds(c.bounds.x(), c.bounds.y(), c.bounds.width(), c.bounds.height());
            if (c.fontPixels <= 0) continue;
            QFont font = c.control->Font();
            font.setPixelSize(c.fontPixels);
            c.control->SetFont(font);
        }
        form.SetClientSize(scale.designClient.width(), scale.designClient.height());
    }
    const int d = form.TextHeight;
    const int m = FitWindowFont(form, screen, scale.designFontHeight, ppi);
    if (d > 0 && m != d) ScaleControls(form, m, d);
    else form.AlignTree();
    return true;
}
