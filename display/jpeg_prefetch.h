#pragma once
// The first picture of the start-up folder, decoded on a thread of its own while
// the toolkit starts and the window is built. On a large photograph the decode
// takes longer than all the rest of start-up, so side by side the picture is on
// screen sooner. The picture the window loads takes the result over only when it
// holds the very same bytes and settings; anything else drops it, so the
// prefetch can make the first picture sooner but never different.
#include <QImage>
#include <QRect>
#include <QString>
#include <compare>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>

// What a JPEG decode depends on besides the file.
struct JpegSettings {
    uint8_t scale = 0;
    uint8_t pixelFormat = 0;
    bool grayscale = false;
    uint8_t performance = 0;
    bool progressiveDisplay = false;
    bool blockSmoothing = true;
    bool operator==(const JpegSettings&) const = default;
};

namespace jpeg_prefetch {

// A finished decode: the bitmap as the decode left it, and its failure if any.
struct Result {
    QImage bitmap;
    bool paletteModified = false;
    // Whether the decode got as far as its starting notification.
    bool started = false;
    std::exception_ptr failure;
};

// Starts decoding, with settings, the first file of folder that the file list
// would show for mask (or folder itself when it names a file), when that file is
// a JPEG picture. Replaces any earlier prefetch. Main thread only, like the rest
// of this interface.
void Start(const QString& folder, const QString& mask, const JpegSettings& settings);

// The prefetched decode when it was made from exactly data with settings: waits
// for it, passing each progress report (percent, redraw, rectangle) it makes
// meanwhile to running. Otherwise nothing. Either way the prefetch is over.
using RunningReport = std::function<void(uint8_t percent, bool redrawNow, const QRect& r)>;
std::optional<Result> Take(std::span<const uint8_t> data, const JpegSettings& settings,
                           const RunningReport& running);

// Stops a prefetch still running and frees what it holds.
void Stop();

// Whether a prefetch is held (running, or finished and not yet taken).
bool Pending();
// How many decodes have been handed over since the program started.
int Handovers();

// Starts a prefetch for its lifetime: it must end before the program does.
class Scope {
public:
    Scope(const QString& folder, const QString& mask, const JpegSettings& settings = {})
    {
        Start(folder, mask, settings);
    }
    ~Scope() { Stop(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace jpeg_prefetch
