#include "display/read_ahead.h"
#include "codecs/file_bytes.h"
#include "codecs/jpeg_bands.h"
#include "display/bitmap.h"
#include "display/jpeg_image.h"
#include "display/picture.h"
#include "platform/filesystem.h"
#include "platform/system.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <vector>

namespace read_ahead {
namespace {

// In this order. Parked: the decode was asked for and left between rows for
// the taker.
enum class Phase { Choosing, Loading, Decoding, Parked, Done, Nothing };
enum class Kind { None, Jpeg, Bitmap };

// What tells one file from another without reading it: a rewrite in place
// changes the times, a replacement the inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileId& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

std::optional<FileId> Identify(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(FileSystem::EncodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The one test of a file against the read-ahead: whether the one held is for
// the file now known as id, chosen and not given up. Under the lock; the caller
// reads id before taking it, as a stat may wait on a slow file system and the
// reading thread takes the lock at every phase.
bool ForFile(const std::optional<FileId>& held, Phase phase, const std::optional<FileId>& id)
{
    return phase != Phase::Choosing && phase != Phase::Nothing && held && held == id;
}

// A file modified this recently may be written again within the same tick of
// the file system's clock (two seconds on FAT) without its times changing:
// only an older one is known by its identity alone.
bool Settled(const FileId& file)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - file.modified.tv_sec > 2;
}

Kind KindOf(const QString& path)
{
    // A file named at start whose extension says nothing goes by its content, as its load does.
    const QString ext = PictureTypeExtension(path);
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return Kind::Jpeg;
    // Icons and metafiles load in no time; a large bitmap file is a long read and decode.
    if (ext == QLatin1String("bmp")) return Kind::Bitmap;
    return Kind::None;
}

// Shared by the main thread and the decoding thread; every field under lock
// unless atomic.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    Phase phase = Phase::Choosing;
    Kind kind = Kind::None;
    std::optional<FileId> file;
    // Set once before Decoding; its bytes are read-only from then on. Kept
    // until the read-ahead ends, so a finished decode can still be matched.
    std::unique_ptr<TJPEGImage> picture;
    Result result;
    QImage bitmap;
    std::atomic<bool> stop{false};
    // The window wants the decode: it is left at the next row.
    std::atomic<bool> handover{false};
    // Set before the thread starts.
    RowHook rowHook;
    RowHook sliceHook;
    // Under lock too, so that a waiter hears it.
    std::atomic<bool> finished{false};

    // Asked by the file read and the bitmap load between their slices.
    bool Stopping()
    {
        if (sliceHook) sliceHook(handover);
        return stop.load();
    }

    void Enter(Phase p)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            phase = p;
        }
        changed.notify_all();
    }
};

// The thread is never joined: lowered, on a busy machine it may wait long for
// a processor even to return. It shares what it works on, and frees it when
// stopped.
struct Ahead {
    JpegSettings settings;
    bool idle = false;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    ~Ahead() { shared->stop = true; }
};

struct Wish {
    QString path;
    JpegSettings settings;
};

std::unique_ptr<Ahead> g_ahead;
// Stopped ones whose threads have not ended yet.
std::vector<std::unique_ptr<Ahead>> g_stopping;
std::optional<Wish> g_wish;
int g_handovers = 0;
RowHook g_rowHook;
RowHook g_sliceHook;

QString FirstPicture(const QString& folder, const QString& mask)
{
    // A file named at start is the first picture itself.
    if (!FileSystem::Machine()->IsFolder(folder)) return folder;
    // A file system of its own: the one in force may be replaced meanwhile.
    const QStringList names = FileSystem::MatchingFiles(*FileSystem::Machine(), folder, mask);
    if (names.isEmpty()) return QString();
    return FileSystem::JoinPath(folder, names.first());
}

void DecodeJpeg(Shared& shared, const FileBytes& bytes, const JpegSettings& settings, int bands)
{
    auto picture = std::make_unique<TJPEGImage>();
    picture->SetBands(bands);
    try {
        picture->LoadFromFile(bytes);
        picture->SetSettings(settings);
    } catch (...) {
        // Whoever loads the file meets the same failure and reports it.
        return shared.Enter(Phase::Nothing);
    }
    if (picture->Settings() != settings) return shared.Enter(Phase::Nothing);

    // What it reports is not passed on: a decode taken over reports afresh.
    bool started = false;
    picture->OnProgress = [&started](TObject*, TProgressStage stage, uint8_t, bool, const QRect&, const QString&) {
        if (stage == TProgressStage::psStarting) started = true;
    };
    TJPEGImage& decoding = *picture;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.picture = std::move(picture);
    }
    shared.Enter(Phase::Decoding);

    // Only what the decode does to the palette counts: the window's image
    // control has dealt with the load's by the time it draws.
    decoding.PaletteModified = false;
    Result result;
    bool over = true;
    try {
        over = decoding.DecodeNow([&shared] { return shared.stop.load(); },
                                  [&shared] {
                                      if (shared.rowHook) shared.rowHook(shared.handover);
                                      return shared.handover.load();
                                  });
    } catch (...) {
        result.failure = std::current_exception();
    }
    decoding.OnProgress = nullptr;
    if (!over) return shared.Enter(Phase::Parked);
    result.bitmap = decoding.Bitmap();
    result.paletteModified = decoding.PaletteModified;
    result.started = started;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.result = std::move(result);
    }
    shared.Enter(Phase::Done);
}

void DecodeBitmap(Shared& shared, const FileBytes& bytes)
{
    shared.Enter(Phase::Decoding);
    TBitmap picture;
    try {
        picture.LoadFromData(bytes.Span(), [&shared] { return shared.Stopping(); });
    } catch (...) {
        // Loaded again by the window, which meets the failure itself.
        return shared.Enter(Phase::Nothing);
    }
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.bitmap = picture.Image();
    }
    shared.Enter(Phase::Done);
}

void Run(Shared& shared, QString path, const QString& folder, const QString& mask, const JpegSettings& settings)
{
    if (path.isEmpty()) path = FirstPicture(folder, mask);
    const Kind kind = KindOf(path);
    // Taken before the bytes are read: a change while they are read makes the
    // file differ from this at the load.
    const std::optional<FileId> file = Identify(path);
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.kind = kind;
        shared.file = file;
    }
    if (kind == Kind::None || !file || shared.stop) return shared.Enter(Phase::Nothing);
    // A JPEG picture is matched by its bytes; a bitmap by its identity only.
    if (kind == Kind::Bitmap && !Settled(*file)) return shared.Enter(Phase::Nothing);
    shared.Enter(Phase::Loading);

    std::unique_ptr<FileBytes> bytes;
    try {
        bytes = std::make_unique<FileBytes>(path, UINT64_MAX, [&shared] { return shared.Stopping(); });
    } catch (...) {
        return shared.Enter(Phase::Nothing);
    }
    // The first picture is decoded beside the window's start, which needs a
    // core of its own: bands on all of them made both later (on 2 cores the
    // window mapped 60 ms later and the picture came 20 ms later).
    const int bands = folder.isEmpty() ? 0 : std::max(1, jpeg_bands::Cores() - 1);
    if (kind == Kind::Jpeg) DecodeJpeg(shared, *bytes, settings, bands);
    else DecodeBitmap(shared, *bytes);
}

void Launch(std::unique_ptr<Ahead> ahead, const QString& path, const QString& folder, const QString& mask)
{
    const JpegSettings settings = ahead->settings;
    const bool idle = ahead->idle;
    ahead->shared->rowHook = g_rowHook;
    ahead->shared->sliceHook = g_sliceHook;
    std::thread([held = ahead->shared, path, folder, mask, settings, idle] {
        Shared& shared = *held;
        if (idle) {
            // Behind everything else: the picture on screen and the window
            // come first. The decode's bands run on threads of this one and
            // inherit the priority: a neighbour read ahead uses the cores the
            // machine leaves idle and slows little else, and a step that takes
            // it over goes on with its bands on threads of its own, at the
            // window's priority, which a lowered thread cannot regain.
            System::LowerThisThread();
        }
        try {
            Run(shared, path, folder, mask, settings);
        } catch (...) {
            // Out of memory before the decode began: the window's own load will say so.
            shared.Enter(Phase::Nothing);
        }
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            if (shared.stop) {
                // Stopped: nobody will take it, so its memory goes back now.
                shared.picture.reset();
                shared.result = Result();
                shared.bitmap = QImage();
            }
            shared.finished = true;
        }
        shared.changed.notify_all();
    }).detach();
    g_ahead = std::move(ahead);
}

void Reap()
{
    std::erase_if(g_stopping, [](const std::unique_ptr<Ahead>& p) { return p->shared->finished.load(); });
}

bool SameBytes(const TJPEGImage& picture, std::span<const uint8_t> data)
{
    const std::span<const uint8_t> held = picture.Data();
    // A load that found the file unchanged shares the very buffer.
    return held.size() == data.size() &&
           (data.empty() || held.data() == data.data() || std::memcmp(held.data(), data.data(), data.size()) == 0);
}

// Waits under lock until ready says so, for the first picture's job as long
// as it takes: it runs at the window's priority. A lowered one may get no
// processor for seconds, which the window cannot hurry: it is waited for at
// most patience, and given up on when that passes (false).
template <typename Ready>
bool Await(std::unique_lock<std::mutex>& lock, Ready ready, std::chrono::milliseconds patience)
{
    Shared& shared = *g_ahead->shared;
    if (!g_ahead->idle) {
        shared.changed.wait(lock, ready);
        return true;
    }
    return shared.changed.wait_for(lock, patience, ready);
}

// A lowered decode is handed over if it reaches its next row within a frame.
constexpr std::chrono::milliseconds kOneFrame{16};
// A lowered file read or bitmap load cannot be handed over part-done: it is
// taken finished or not at all.
constexpr std::chrono::milliseconds kNoWait{0};

} // namespace

void Start(const QString& folder, const QString& mask, const JpegSettings& settings)
{
    Stop();
    auto ahead = std::make_unique<Ahead>();
    ahead->settings = settings;
    Launch(std::move(ahead), QString(), folder, mask);
}

bool ReadAhead(const QString& path, const JpegSettings& settings)
{
    if (g_ahead && g_ahead->settings == settings) {
        const std::optional<FileId> id = Identify(path);
        std::lock_guard<std::mutex> guard(g_ahead->shared->lock);
        const Shared& shared = *g_ahead->shared;
        if (ForFile(shared.file, shared.phase, id)) return true;
    }
    Stop();
    if (KindOf(path) == Kind::None) return true;
    // One thread at a time: a stopped one that has not ended yet (the idle
    // class waits for a free processor) still holds its memory.
    if (!g_stopping.empty()) return false;
    auto ahead = std::make_unique<Ahead>();
    ahead->settings = settings;
    ahead->idle = true;
    Launch(std::move(ahead), path, QString(), QString());
    return true;
}

void Want(const QString& path, const JpegSettings& settings)
{
    if (path.isEmpty()) g_wish.reset();
    else g_wish = Wish{path, settings};
}

bool Wanted() { return g_wish.has_value(); }

bool StartWanted()
{
    if (!g_wish) return false;
    try {
        if (!ReadAhead(g_wish->path, g_wish->settings)) return true;
    } catch (const std::exception&) {
        // No thread or memory to spare: the step decodes as it always did.
        Stop();
    }
    g_wish.reset();
    return false;
}

void Stop()
{
    Reap();
    if (!g_ahead) return;
    g_ahead->shared->stop = true;
    if (g_ahead->shared->finished) g_ahead.reset();
    else g_stopping.push_back(std::move(g_ahead));
}

void Join()
{
    Stop();
    for (const std::unique_ptr<Ahead>& stopped : g_stopping) {
        Shared& shared = *stopped->shared;
        std::unique_lock<std::mutex> lock(shared.lock);
        shared.changed.wait(lock, [&shared] { return shared.finished.load(); });
    }
    g_stopping.clear();
}

bool Pending() { return g_ahead != nullptr; }

bool Finished() { return !g_ahead || g_ahead->shared->finished; }

int Handovers() { return g_handovers; }

void SetRowHook(RowHook hook) { g_rowHook = std::move(hook); }

void SetSliceHook(RowHook hook) { g_sliceHook = std::move(hook); }

bool MayHold(const QString& path)
{
    if (!g_ahead) return false;
    const std::optional<FileId> id = Identify(path);
    Shared& shared = *g_ahead->shared;
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.phase == Phase::Choosing || ForFile(shared.file, shared.phase, id);
}

std::optional<Result> Take(std::span<const uint8_t> data, const JpegSettings& settings)
{
    if (!g_ahead) return std::nullopt;
    Shared& shared = *g_ahead->shared;
    std::unique_lock<std::mutex> lock(shared.lock);
    // Over whatever happens below; a decode given up on stops at its next row.
    struct Ending {
        std::unique_lock<std::mutex>& lock;
        ~Ending()
        {
            if (lock.owns_lock()) lock.unlock();
            Stop();
        }
    } ending{lock};
    const auto known = [&] { return shared.phase != Phase::Choosing && shared.phase != Phase::Loading; };
    if (!Await(lock, known, kNoWait)) return std::nullopt;

    if (shared.kind != Kind::Jpeg || shared.phase == Phase::Nothing || g_ahead->settings != settings)
        return std::nullopt;
    if (!SameBytes(*shared.picture, data)) return std::nullopt;

    // Decided here, before anything is passed on: the decode is taken as it
    // stands at its next row, or not at all.
    shared.handover = true;
    const auto handed = [&] { return shared.phase >= Phase::Parked; };
    if (!Await(lock, handed, kOneFrame) || shared.phase == Phase::Nothing) return std::nullopt;
    Result result;
    if (shared.phase == Phase::Parked) result.unfinished = std::move(shared.picture);
    else result = std::move(shared.result);
    ++g_handovers;
    return result;
}

HeldBytes Bytes()
{
    if (!g_ahead) return {};
    Shared& shared = *g_ahead->shared;
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.kind != Kind::Jpeg || !shared.picture) return {};
    return {shared.picture->DataBuffer(), shared.picture->Data().size()};
}

bool Ready(std::span<const uint8_t> data, const JpegSettings& settings)
{
    if (!g_ahead || g_ahead->settings != settings) return false;
    Shared& shared = *g_ahead->shared;
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.kind == Kind::Jpeg && shared.phase == Phase::Done && SameBytes(*shared.picture, data);
}

std::optional<QImage> TakeBitmap(const QString& path)
{
    if (!g_ahead) return std::nullopt;
    Shared& shared = *g_ahead->shared;
    std::optional<QImage> taken;
    const std::optional<FileId> id = Identify(path);
    {
        std::unique_lock<std::mutex> lock(shared.lock);
        const auto over = [&] { return shared.phase == Phase::Done || shared.phase == Phase::Nothing; };
        if (Await(
                lock, [&] { return shared.phase != Phase::Choosing; }, kNoWait) &&
            shared.kind == Kind::Bitmap && ForFile(shared.file, shared.phase, id) && Await(lock, over, kNoWait) &&
            shared.phase == Phase::Done) {
            taken = std::move(shared.bitmap);
            shared.bitmap = QImage();
            ++g_handovers;
        }
    }
    Stop();
    return taken;
}

} // namespace read_ahead
