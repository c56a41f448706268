#pragma once
// A screen of chosen size, resolution and font measure, for layout tests.
#include "platform/system.h"
#include <QFontMetrics>
#include <functional>

struct FakeScreen : IScreen {
    int width = 1280, height = 1024, ppi = 120, depth = 24, textHeight = 16;
    bool realFonts = false;        // measure the installed fonts instead of textHeight
    std::function<void()> onWidth; // runs when the width is read (may raise)
    int Width() const override
    {
        if (onWidth) onWidth();
        return width;
    }
    int Height() const override { return height; }
    int PixelsPerInch() const override { return ppi; }
    int Depth() const override { return depth; }
    int TextHeight(const QFont& font, const QString&) const override
    {
        return realFonts ? QFontMetrics(font).height() : textHeight;
    }
};
