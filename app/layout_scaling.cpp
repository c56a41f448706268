#include "app/layout_scaling.h"
#include "platform/scroll_box.h"

int ScaledFontHeight(int ppi)
{
    return ppi == kDesignPixelsPerInch ? kDesignFontHeight : MulDiv(kDesignFontHeight, ppi, kDesignPixelsPerInch);
}

void ScaleLayout(TForm& form, IScreen& screen)
{
    const int ppi = screen.PixelsPerInch();
    QFont font = form.Font();
    font.setPixelSize(std::abs(ScaledFontHeight(ppi)));
    form.SetFont(font);

    const int m = screen.TextHeight(font, "0");
    const int d = kDesignTextHeight;
    if (m == d) return;
    const int clientWidth = MulDiv(form.ClientWidth(), m, d);
    const int clientHeight = MulDiv(form.ClientHeight(), m, d);
    for (TControl* c : form.Controls()) c->ScaleBy(m, d);
    form.SetClientSize(clientWidth, clientHeight);
    ForEachControl(&form, [](TControl* c) {
        if (auto* box = dynamic_cast<TScrollBox*>(c)) {
            box->HorzScrollBar.SetPosition(0);
            box->VertScrollBar.SetPosition(0);
        }
    });
}
