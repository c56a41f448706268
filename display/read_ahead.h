#pragma once
// One picture decoded ahead on a thread of its own: the first picture of the
// start-up folder while the toolkit starts and the window is built, and later
// the neighbour the next step is likely to show while the user looks at the
// current one. At most one picture is held. A load takes the result over only
// when its file holds the very same bytes and its settings are the same;
// anything else drops it, so reading ahead makes pictures appear sooner but
// never different, and a failure still surfaces where its own load or draw
// would raise it.
#include "codecs/jpeg_settings.h"
#include "display/jpeg_image.h"
#include <QImage>
#include <QString>
#include <atomic>
#include <compare>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace read_ahead {

// A decode handed over: finished (the bitmap as the decode left it, and its
// failure if any), or left between rows for the taker to go on with.
struct Result {
    QImage bitmap;
    bool paletteModified = false;
    // Whether the decode got as far as its starting notification.
    bool started = false;
    std::exception_ptr failure;
    // The picture holding the decode under way (see TJPEGImage::TakeOver).
    std::unique_ptr<TJPEGImage> unfinished;
};

// Starts decoding, with settings, the first file of folder that the file list
// would show for mask (or folder itself when it names a file). Replaces any
// earlier read-ahead. Main thread only, like the rest of this interface. Runs at
// normal priority: that picture is the one the window is about to show.
void Start(const QString& folder, const QString& mask, const JpegSettings& settings);

// Starts decoding path ahead, in the idle scheduling class, unless it is held
// already; whatever else was held is dropped. A file of a type that loads at
// once is left alone. False when it cannot start yet: a dropped read-ahead's
// thread has not ended, and one at a time is the most there ever is.
bool ReadAhead(const QString& path, const JpegSettings& settings);

// Asks for ReadAhead(path, settings) once the window has shown what it is
// showing now (see StartWanted); an empty path withdraws the wish.
void Want(const QString& path, const JpegSettings& settings);
// Whether a wish waits.
bool Wanted();
// Starts the wish, if any; true when it still waits (ask again a little later).
bool StartWanted();

// The decode read ahead when it was made from exactly data with settings;
// otherwise nothing. Either way the read-ahead is over. Nothing of the decode
// has reached the caller yet: a decode still under way is asked to stop
// between rows and handed over there. A neighbour read ahead (lowered, so it
// may get no processor for seconds) is waited for at most one frame (16 ms),
// and not at all while it still reads its file: otherwise it is dropped, and
// the caller decodes itself. The first picture's job is waited for.
std::optional<Result> Take(std::span<const uint8_t> data, const JpegSettings& settings);

// The file's bytes of the JPEG picture held, for a load of its file to share
// when the file still holds them (FileBytes); none before they are read.
struct HeldBytes {
    std::shared_ptr<uint8_t> data;
    size_t size = 0;
};
HeldBytes Bytes();

// Whether Take(data, settings) would hand a finished decode over at once.
// Takes nothing.
bool Ready(std::span<const uint8_t> data, const JpegSettings& settings);

// A bitmap file read ahead: its picture when path still names the same file
// (device, inode, size, change and modification times) and its load
// succeeded. Otherwise nothing. Either way the read-ahead is over. A
// neighbour's load still under way is dropped, never waited for; the first
// picture's is.
std::optional<QImage> TakeBitmap(const QString& path);

// Whether the read-ahead may hold path (it is for that file and has not failed,
// or its file is not chosen yet).
bool MayHold(const QString& path);

// Stops a read-ahead still running; its thread frees what it holds as it ends,
// so the caller never waits for it.
void Stop();

// Whether a read-ahead is held (running, or finished and not yet taken).
bool Pending();
// Whether the one held has done all it will do (nothing held counts as done).
bool Finished();
// How many decodes have been handed over since the program started.
int Handovers();
// Waits until every stopped thread has done its last work (tests).
void Join();

// Tests: hook is called on the reading-ahead thread before each row it
// decodes, with whether the decode is asked for; it may stall the thread.
// Set while no read-ahead runs.
using RowHook = std::function<void(const std::atomic<bool>& handoverAsked)>;
void SetRowHook(RowHook hook);
// The same, between the slices of a file read or a bitmap load (every MiB,
// every 64 rows).
void SetSliceHook(RowHook hook);

// Starts a read-ahead for its lifetime: it must end before the program does.
class Scope {
public:
    Scope(const QString& folder, const QString& mask, const JpegSettings& settings = {})
    {
        Start(folder, mask, settings);
    }
    ~Scope()
    {
        Want(QString(), {});
        Stop();
        Join();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace read_ahead
