#pragma once
// Facts of the machine the viewer runs on, behind small interfaces so that tests
// can put a fake screen or clock in their place.
#include <QFont>
#include <QString>
#include <cstdint>
#include <memory>

namespace System {
// The room a pixel of depth bits of colour takes in the usual pixel formats:
// 24 and 30 bits of colour take 32-bit pixels, 15 take 16.
int BitsPerPixelOfDepth(int depth);
} // namespace System

class IScreen {
public:
    virtual ~IScreen() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int PixelsPerInch() const = 0;
    // Bits of colour of the display's pixels, as the toolkit states them; 24 on
    // most desktops.
    virtual int Depth() const { return 24; }
    // Bits per pixel times colour planes: the room a pixel takes, which pictures
    // deeper than the screen are measured against (32 for a depth of 24).
    virtual int BitsPerPixel() const { return System::BitsPerPixelOfDepth(Depth()); }
    // Height in pixels of text drawn in font (the layout scaling measures "0").
    virtual int TextHeight(const QFont& font, const QString& text) const = 0;
};

class IClock {
public:
    virtual ~IClock() = default;
    // Monotonic milliseconds.
    virtual uint32_t TickCount() const = 0;
};

// The services in force; the defaults read Qt and the system clock.
namespace System {
IScreen& Screen();
IClock& Clock();
// Before the toolkit starts: the window is drawn one pixel to one screen pixel
// at any density; a scale factor asked of the toolkit multiplies the screen's
// pixels per inch instead, which the layout scales by.
void TakeOverToolkitScaling();
// On Wayland, before the toolkit starts (platform/window_system.h): the
// toolkit is told to undo the output's scale, so a toolkit pixel is a device
// pixel there too; the density the layout scales by grows by the scale.
void TakeOverOutputScale(int scale);
// The output scale TakeOverOutputScale took over (1 when none).
int OutputScale();
// The scale factor TakeOverToolkitScaling took from the toolkit (1 when none
// was asked): the toolkit's own message boxes and tips grow their text by it.
double ToolkitScale();
// Puts the calling thread behind every other of the machine for good: the
// lowest weight of the normal class, and no waking ahead of a running thread.
// Not the idle class: a thread there may wait seconds for its turn, and even
// a process that ends waits for each of its threads to be scheduled once.
// Threads it starts inherit this.
void LowerThisThread();
// Replace a service (tests); passing nullptr restores the default.
void SetScreen(std::shared_ptr<IScreen> screen);
void SetClock(std::shared_ptr<IClock> clock);
} // namespace System
