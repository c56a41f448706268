#include "display/jpeg_prefetch.h"
#include "display/file_bytes.h"
#include "display/jpeg_image.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include <QFileInfo>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace jpeg_prefetch {
namespace {

enum class Phase { Choosing, Decoding, Done, Nothing };

// Shared by the main thread and the decoding thread; every field under lock.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    Phase phase = Phase::Choosing;
    // Set once before Decoding; its bytes are read-only from then on. Kept
    // until the prefetch ends, so a finished decode can still be matched.
    std::unique_ptr<TJPEGImage> picture;
    // The newest progress report not yet passed on; older ones are stale by then.
    bool hasReport = false;
    uint8_t percent = 0;
    bool redrawNow = false;
    QRect rect;
    Result result;
    std::atomic<bool> stop{false};

    void Enter(Phase p)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            phase = p;
        }
        changed.notify_all();
    }
};

struct Prefetch {
    JpegSettings settings;
    Shared shared;
    std::thread thread;

    ~Prefetch()
    {
        shared.stop = true;
        if (thread.joinable()) thread.join();
    }
};

std::unique_ptr<Prefetch> g_prefetch;
int g_handovers = 0;

QString FirstPicture(const QString& folder, const QString& mask)
{
    // A file system of its own: the one in force may be replaced meanwhile.
    const QStringList names = FileSystem::MatchingFiles(*FileSystem::Machine(), folder, mask);
    if (names.isEmpty()) return QString();
    const QString ext = QFileInfo(names.first()).suffix().toLower();
    if (ext != QLatin1String("jpg") && ext != QLatin1String("jpeg")) return QString();
    return folder.endsWith('/') ? folder + names.first() : folder + '/' + names.first();
}

void Decode(Shared& shared, const QString& folder, const QString& mask, const JpegSettings& settings)
{
    const QString path = FirstPicture(folder, mask);
    if (path.isEmpty() || shared.stop) return shared.Enter(Phase::Nothing);

    auto picture = std::make_unique<TJPEGImage>();
    try {
        picture->LoadFromFile(FileBytes(path));
        picture->SetScale(settings.scale);
        picture->SetPixelFormat(settings.pixelFormat);
        picture->SetGrayscale(settings.grayscale);
        picture->SetPerformance(settings.performance);
        picture->SetProgressiveDisplay(settings.progressiveDisplay);
    } catch (...) {
        // Whoever loads the file meets the same failure and reports it.
        return shared.Enter(Phase::Nothing);
    }
    if (picture->Settings() != settings) return shared.Enter(Phase::Nothing);

    picture->OnProgress = [&shared](TObject*, TProgressStage stage, uint8_t percent, bool redrawNow,
                                    const QRect& r, const QString&) {
        if (shared.stop) throw EAbort(QString());
        if (stage != TProgressStage::psRunning) return;
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            shared.hasReport = true;
            shared.percent = percent;
            shared.redrawNow = redrawNow;
            shared.rect = r;
        }
        shared.changed.notify_all();
    };
    TJPEGImage& decoding = *picture;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.picture = std::move(picture);
    }
    shared.Enter(Phase::Decoding);

    Result result;
    try {
        decoding.DecodeNow();
    } catch (...) {
        result.failure = std::current_exception();
    }
    result.bitmap = decoding.Bitmap();
    result.paletteModified = decoding.PaletteModified;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.result = std::move(result);
    }
    shared.Enter(Phase::Done);
}

bool SameBytes(const TJPEGImage& picture, std::span<const uint8_t> data)
{
    const std::span<const uint8_t> held = picture.Data();
    return held.size() == data.size() && (data.empty() || std::memcmp(held.data(), data.data(), data.size()) == 0);
}

} // namespace

void Start(const QString& folder, const QString& mask, const JpegSettings& settings)
{
    Stop();
    auto prefetch = std::make_unique<Prefetch>();
    prefetch->settings = settings;
    Shared& shared = prefetch->shared;
    prefetch->thread = std::thread([&shared, folder, mask, settings] {
        try {
            Decode(shared, folder, mask, settings);
        } catch (...) {
            // Out of memory before the decode began: the window's own load will say so.
            shared.Enter(Phase::Nothing);
        }
    });
    g_prefetch = std::move(prefetch);
}

void Stop()
{
    // Frees the prefetched picture here, after any bitmap taken from it was
    // copied: the taker's copy is then the bitmap's only owner.
    g_prefetch.reset();
}

bool Pending() { return g_prefetch != nullptr; }

int Handovers() { return g_handovers; }

std::optional<Result> Take(std::span<const uint8_t> data, const JpegSettings& settings,
                           const RunningReport& running)
{
    if (!g_prefetch) return std::nullopt;
    // Over whatever happens below, a report that raises included.
    struct Ending {
        ~Ending() { Stop(); }
    } ending;

    Shared& shared = g_prefetch->shared;
    std::unique_lock<std::mutex> lock(shared.lock);
    shared.changed.wait(lock, [&] { return shared.phase != Phase::Choosing; });
    if (shared.phase == Phase::Nothing || g_prefetch->settings != settings) return std::nullopt;
    if (!SameBytes(*shared.picture, data)) return std::nullopt;

    for (;;) {
        shared.changed.wait(lock, [&] { return shared.hasReport || shared.phase == Phase::Done; });
        if (shared.hasReport) {
            shared.hasReport = false;
            const uint8_t percent = shared.percent;
            const bool redrawNow = shared.redrawNow;
            const QRect r = shared.rect;
            lock.unlock();
            running(percent, redrawNow, r);
            lock.lock();
            continue;
        }
        Result result = std::move(shared.result);
        ++g_handovers;
        return result;
    }
}

} // namespace jpeg_prefetch
