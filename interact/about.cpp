#include "app/zorvant_form.h"
#include "platform/controls.h"
#include "platform/timer.h"

void TZorvantForm::Image2DblClick(TObject*)
{
    // Started before the panel shows; a running timer is left as it is.
    Timer1->SetEnabled(true);
    Panel5->SetVisible(true);
}

void TZorvantForm::Timer1Timer(TObject*)
{
    Timer1->SetEnabled(false);
    Panel5->SetVisible(false);
}
