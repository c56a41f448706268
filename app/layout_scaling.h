#pragma once
// Adapts a layout designed at 120 pixels per inch (where "0" measured 16 pixels
// in the window's font) to the screen it runs on.
#include "platform/form.h"
#include "platform/system.h"

constexpr int kDesignPixelsPerInch = 120;
constexpr int kDesignTextHeight = 16;
constexpr int kDesignFontHeight = -13;

// The window font's height in pixels on a screen of ppi pixels per inch.
int ScaledFontHeight(int ppi);
void ScaleLayout(TForm& form, IScreen& screen);
