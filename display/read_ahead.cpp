#include "display/read_ahead.h"
#include "codecs/file_bytes.h"
#include "codecs/jpeg_bands.h"
#include "display/bitmap.h"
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

} // namespace

// One picture to decode ahead: fixed when posted, the rest filled in by the
// worker; every field under the shared lock unless atomic.
struct TReadAhead::Job {
    QString path;
    QString folder;
    QString mask;
    JpegSettings settings;
    // Run by the worker once lowered, which the window cannot hurry.
    bool lowered = false;

    Phase phase = Phase::Choosing;
    Kind kind = Kind::None;
    std::optional<FileId> file;
    // Set once before Decoding; its bytes are read-only from then on. Kept
    // until the job ends, so a finished decode can still be matched.
    std::unique_ptr<TJPEGImage> picture;
    JpegAheadResult result;
    QImage bitmap;
    // The one stop signal of the job: every slice of its file read, its
    // load and its decode asks it.
    std::atomic<bool> stop{false};
    // The window wants the decode: it is left at the next row.
    std::atomic<bool> handover{false};
    // The worker has done all it will do with the job.
    bool finished = false;
};

// What the window's thread and the worker share.
struct TReadAhead::Shared {
    std::mutex lock;
    std::condition_variable changed;
    // The one slot: the next job, replaced by a newer wish.
    std::shared_ptr<Job> mailbox;
    std::shared_ptr<Job> running;
    bool quit = false;
    // Set while no job runs.
    RowHook rowHook;
    RowHook sliceHook;
};

namespace {

using Job = TReadAhead::Job;
using Shared = TReadAhead::Shared;

void Enter(Shared& shared, Job& job, Phase p)
{
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        job.phase = p;
    }
    shared.changed.notify_all();
}

QString FirstPicture(const QString& folder, const QString& mask)
{
    // A file named at start is the first picture itself.
    if (!FileSystem::Machine()->IsFolder(folder)) return folder;
    // A file system of its own: the one in force may be replaced meanwhile.
    const QStringList names = FileSystem::MatchingFiles(*FileSystem::Machine(), folder, mask);
    if (names.isEmpty()) return QString();
    return FileSystem::JoinPath(folder, names.first());
}

void DecodeJpeg(Shared& shared, Job& job, const FileBytes& bytes, int bands, const Stopping& stopping)
{
    auto picture = std::make_unique<TJPEGImage>();
    picture->SetBands(bands);
    try {
        picture->LoadFromFile(bytes);
        picture->SetSettings(job.settings);
    } catch (...) {
        // Whoever loads the file meets the same failure and reports it.
        return Enter(shared, job, Phase::Nothing);
    }
    if (picture->Settings() != job.settings) return Enter(shared, job, Phase::Nothing);

    // What it reports is not passed on: a decode taken over reports afresh.
    bool started = false;
    picture->OnProgress = [&started](TObject*, TProgressStage stage, uint8_t, bool, const QRect&, const QString&) {
        if (stage == TProgressStage::psStarting) started = true;
    };
    TJPEGImage& decoding = *picture;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        job.picture = std::move(picture);
    }
    Enter(shared, job, Phase::Decoding);

    // Only what the decode does to the palette counts: the window's image
    // control has dealt with the load's by the time it draws.
    decoding.PaletteModified = false;
    JpegAheadResult result;
    bool over = true;
    try {
        over = decoding.DecodeNow(stopping, [&shared, &job] {
            if (shared.rowHook) shared.rowHook(job.handover);
            return job.handover.load();
        });
    } catch (...) {
        result.failure = std::current_exception();
    }
    decoding.OnProgress = nullptr;
    if (!over) return Enter(shared, job, Phase::Parked);
    result.bitmap = decoding.Bitmap();
    result.paletteModified = decoding.PaletteModified;
    result.started = started;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        job.result = std::move(result);
    }
    Enter(shared, job, Phase::Done);
}

void DecodeBitmap(Shared& shared, Job& job, const FileBytes& bytes, const Stopping& stopping)
{
    Enter(shared, job, Phase::Decoding);
    TBitmap picture;
    try {
        picture.LoadFromData(bytes.Span(), stopping);
    } catch (...) {
        // Loaded again by the window, which meets the failure itself.
        return Enter(shared, job, Phase::Nothing);
    }
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        job.bitmap = picture.Image();
    }
    Enter(shared, job, Phase::Done);
}

void Run(Shared& shared, Job& job)
{
    const QString path = job.path.isEmpty() ? FirstPicture(job.folder, job.mask) : job.path;
    const Kind kind = KindOf(path);
    // Taken before the bytes are read: a change while they are read makes the
    // file differ from this at the load.
    const std::optional<FileId> file = Identify(path);
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        job.kind = kind;
        job.file = file;
    }
    if (kind == Kind::None || !file || job.stop) return Enter(shared, job, Phase::Nothing);
    // A JPEG picture is matched by its bytes; a bitmap by its identity only.
    if (kind == Kind::Bitmap && !Settled(*file)) return Enter(shared, job, Phase::Nothing);
    Enter(shared, job, Phase::Loading);

    const Stopping stopping = [&shared, &job] {
        if (shared.sliceHook) shared.sliceHook(job.handover);
        return job.stop.load();
    };
    std::unique_ptr<FileBytes> bytes;
    try {
        bytes = std::make_unique<FileBytes>(path, UINT64_MAX, stopping);
    } catch (...) {
        return Enter(shared, job, Phase::Nothing);
    }
    // The first picture is decoded beside the window's start, which needs a
    // core of its own: bands on all of them made both later (on 2 cores the
    // window mapped 60 ms later and the picture came 20 ms later).
    const int bands = job.folder.isEmpty() ? 0 : std::max(1, jpeg_bands::Cores() - 1);
    if (kind == Kind::Jpeg) DecodeJpeg(shared, job, *bytes, bands, stopping);
    else DecodeBitmap(shared, job, *bytes, stopping);
}

// The worker: one job at a time, for the life of the read-ahead.
void Work(const std::shared_ptr<Shared>& held)
{
    Shared& shared = *held;
    bool lowered = false;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(shared.lock);
            shared.changed.wait(lock, [&] { return shared.quit || shared.mailbox; });
            if (shared.quit) return;
            job = std::exchange(shared.mailbox, nullptr);
            shared.running = job;
        }
        if (job->lowered && !lowered) {
            // Behind everything else, for good: the picture on screen and the
            // window come first. The decode's bands run on threads of this one
            // and inherit the priority: a neighbour read ahead uses the cores
            // the machine leaves idle and slows little else, and a step that
            // takes it over goes on with its bands on threads of its own, at
            // the window's priority, which a lowered thread cannot regain.
            System::LowerThisThread();
            lowered = true;
        }
        try {
            Run(shared, *job);
        } catch (...) {
            // Out of memory before the decode began: the window's own load will say so.
            Enter(shared, *job, Phase::Nothing);
        }
        // A stopped job is taken by nobody: its memory goes back now, outside the lock.
        std::unique_ptr<TJPEGImage> picture;
        JpegAheadResult result;
        QImage bitmap;
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            if (job->stop) {
                picture = std::move(job->picture);
                result = std::exchange(job->result, JpegAheadResult());
                bitmap = std::exchange(job->bitmap, QImage());
            }
            job->finished = true;
            shared.running.reset();
        }
        shared.changed.notify_all();
    }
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
template <typename Ready> bool Await(Shared& shared, const Job& job, std::unique_lock<std::mutex>& lock, Ready ready,
                                     std::chrono::milliseconds patience)
{
    if (!job.lowered) {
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

// Decided under lock, before anything is passed on: the decode is taken as it
// stands at its next row, or not at all.
std::optional<JpegAheadResult> Claim(Shared& shared, Job& job, std::unique_lock<std::mutex>& lock,
                                     std::span<const uint8_t> data, const JpegSettings& settings)
{
    const auto known = [&] { return job.phase != Phase::Choosing && job.phase != Phase::Loading; };
    if (!Await(shared, job, lock, known, kNoWait)) return std::nullopt;
    if (job.kind != Kind::Jpeg || job.phase == Phase::Nothing || job.settings != settings) return std::nullopt;
    if (!SameBytes(*job.picture, data)) return std::nullopt;

    job.handover = true;
    const auto handed = [&] { return job.phase >= Phase::Parked; };
    if (!Await(shared, job, lock, handed, kOneFrame) || job.phase == Phase::Nothing) return std::nullopt;
    JpegAheadResult result;
    if (job.phase == Phase::Parked) result.unfinished = std::move(job.picture);
    else result = std::move(job.result);
    return result;
}

} // namespace

TReadAhead::TReadAhead() : shared_(std::make_shared<Shared>()), worker_(Work, shared_) {}

TReadAhead::~TReadAhead()
{
    Stop();
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->quit = true;
        if (shared_->running) shared_->running->stop = true;
    }
    shared_->changed.notify_all();
    worker_.join();
}

void TReadAhead::Post(std::shared_ptr<Job> job)
{
    Stop();
    // Once lowered the worker stays so: whatever follows may get no processor.
    job->lowered = job->lowered || lowered_;
    lowered_ = job->lowered;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->mailbox = job;
    }
    shared_->changed.notify_all();
    held_ = std::move(job);
}

void TReadAhead::Start(const QString& folder, const QString& mask, const JpegSettings& settings)
{
    auto job = std::make_shared<Job>();
    job->folder = folder;
    job->mask = mask;
    job->settings = settings;
    Post(std::move(job));
}

void TReadAhead::Queue(const QString& path, const JpegSettings& settings)
{
    if (held_ && held_->settings == settings) {
        const std::optional<FileId> id = Identify(path);
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (ForFile(held_->file, held_->phase, id)) return;
    }
    Stop();
    if (KindOf(path) == Kind::None) return;
    auto job = std::make_shared<Job>();
    job->path = path;
    job->settings = settings;
    job->lowered = true;
    Post(std::move(job));
}

void TReadAhead::Want(const QString& path, const JpegSettings& settings)
{
    if (path.isEmpty()) wish_.reset();
    else wish_ = Wish{path, settings};
}

void TReadAhead::StartWanted()
{
    if (!wish_) return;
    const Wish wish = *std::exchange(wish_, std::nullopt);
    try {
        Queue(wish.path, wish.settings);
    } catch (const std::exception&) {
        // No memory to spare: the step decodes as it always did.
        Stop();
    }
}

void TReadAhead::Stop()
{
    if (!held_) return;
    held_->stop = true;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->mailbox == held_) {
            // Never begun.
            shared_->mailbox.reset();
            held_->phase = Phase::Nothing;
            held_->finished = true;
        }
    }
    held_.reset();
}

void TReadAhead::Join()
{
    Stop();
    std::unique_lock<std::mutex> lock(shared_->lock);
    shared_->changed.wait(lock, [this] { return !shared_->mailbox && !shared_->running; });
}

bool TReadAhead::Finished() const
{
    if (!held_) return true;
    std::lock_guard<std::mutex> guard(shared_->lock);
    return held_->finished;
}

void TReadAhead::SetRowHook(RowHook hook)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->rowHook = std::move(hook);
}

void TReadAhead::SetSliceHook(RowHook hook)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->sliceHook = std::move(hook);
}

bool TReadAhead::MayHold(const QString& path)
{
    if (!held_) return false;
    const std::optional<FileId> id = Identify(path);
    std::lock_guard<std::mutex> guard(shared_->lock);
    return held_->phase == Phase::Choosing || ForFile(held_->file, held_->phase, id);
}

std::optional<JpegAheadResult> TReadAhead::Take(std::span<const uint8_t> data, const JpegSettings& settings)
{
    if (!held_) return std::nullopt;
    std::optional<JpegAheadResult> taken;
    {
        std::unique_lock<std::mutex> lock(shared_->lock);
        taken = Claim(*shared_, *held_, lock, data, settings);
    }
    // Over whatever happened: a decode given up on stops at its next row.
    Stop();
    if (taken) ++handovers_;
    return taken;
}

PictureAhead::HeldBytes TReadAhead::Bytes()
{
    if (!held_) return {};
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (held_->kind != Kind::Jpeg || !held_->picture) return {};
    return {held_->picture->DataBuffer(), held_->picture->Data().size()};
}

bool TReadAhead::Ready(std::span<const uint8_t> data, const JpegSettings& settings) const
{
    if (!held_ || held_->settings != settings) return false;
    std::lock_guard<std::mutex> guard(shared_->lock);
    return held_->kind == Kind::Jpeg && held_->phase == Phase::Done && SameBytes(*held_->picture, data);
}

std::optional<QImage> TReadAhead::TakeBitmap(const QString& path)
{
    if (!held_) return std::nullopt;
    Job& job = *held_;
    std::optional<QImage> taken;
    const std::optional<FileId> id = Identify(path);
    {
        std::unique_lock<std::mutex> lock(shared_->lock);
        const auto chosen = [&] { return job.phase != Phase::Choosing; };
        const auto over = [&] { return job.phase == Phase::Done || job.phase == Phase::Nothing; };
        if (Await(*shared_, job, lock, chosen, kNoWait) && job.kind == Kind::Bitmap &&
            ForFile(job.file, job.phase, id) && Await(*shared_, job, lock, over, kNoWait) && job.phase == Phase::Done)
            taken = std::exchange(job.bitmap, QImage());
    }
    Stop();
    if (taken) ++handovers_;
    return taken;
}
