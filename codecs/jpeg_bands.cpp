#include "codecs/jpeg_bands.h"
#include "codecs/jpeg_session.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

namespace jpeg_bands {
namespace {

std::atomic<int> g_cores{0};
std::atomic<void (*)(int, int)> g_lowerBandHook{nullptr};

// The ordered dither's pattern height (libjpeg's ODITHER_SIZE).
constexpr int kDitherRows = 16;
// What skipping a row costs against decoding it, by the scale's denominator
// (1, 2, 4, 8): the entropy decoding that skipping repeats is most of a decode
// at 1:1 already (measured 0.59 to 0.68 on a 24 MP photo-like baseline of 2.5
// bits a pixel), and nearly all of it at 1:8, where the inverse DCT is cheap.
constexpr double kSkipShareFull = 0.6;
constexpr double kSkipShareHalf = 0.75;
constexpr double kSkipShareQuarter = 0.83;
constexpr double kSkipShareEighth = 0.9;
// Units a band skips at a time before it looks whether it is to stop.
constexpr int kSkipUnits = 4;
// libjpeg's own bookkeeping, and what a colour map and dither tables take.
constexpr size_t kFixedBandBytes = size_t(64) << 10;
// Sample rows per component row of MCUs a context-keeping main buffer holds,
// counted generously.
constexpr size_t kContextRows = 3;

} // namespace

int Cores()
{
    const int set = g_cores.load(std::memory_order_relaxed);
    if (set > 0) return set;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? int(cores) : 1;
}

void SetCores(int count) { g_cores = std::max(count, 0); }

void SetLowerBandHook(void (*hook)(int band, int rows)) { g_lowerBandHook = hook; }

std::vector<int> Plan(int height, int unit, int bands, double skipShare)
{
    std::vector<int> tops{0};
    unit = std::max(unit, 1);
    if (bands >= 2 && height >= 2 * unit) {
        // Band i starts at S_i and costs skipShare * S_i + its rows; all equal
        // gives S_i+1 = (1 - skipShare) * S_i + T with S_bands = height.
        const double keep = 1.0 - std::clamp(skipShare, 0.0, 0.9);
        const double each = keep < 1.0 ? (1.0 - keep) * height / (1.0 - std::pow(keep, bands)) : double(height) / bands;
        double start = 0;
        for (int i = 1; i < bands; ++i) {
            start = keep * start + each;
            const int top = int(std::lround(start / unit)) * unit;
            if (top > tops.back() && top < height) tops.push_back(top);
        }
    }
    tops.push_back(height);
    return tops;
}

double SkipShare(const jpeg_decompress_struct& info)
{
    switch (info.scale_denom / std::max(info.scale_num, 1u)) {
    case 1:
        return kSkipShareFull;
    case 2:
        return kSkipShareHalf;
    case 4:
        return kSkipShareQuarter;
    default:
        return kSkipShareEighth;
    }
}

int Unit(const jpeg_decompress_struct& info)
{
    return std::lcm(kDitherRows, std::max(1, info.max_v_samp_factor * info.min_DCT_scaled_size));
}

size_t BandBytes(const jpeg_decompress_struct& info)
{
    size_t bytes = kFixedBandBytes;
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& c = info.comp_info[i];
        const size_t rowSamples = size_t(c.width_in_blocks) * size_t(c.DCT_scaled_size);
        bytes += rowSamples * size_t(c.v_samp_factor) * size_t(c.DCT_scaled_size) * kContextRows;
    }
    const size_t outputRow = size_t(info.output_width) * 4;
    bytes += outputRow * size_t(std::max(info.max_v_samp_factor, 1)) * 2 + outputRow;
    return bytes;
}

} // namespace jpeg_bands

// The bands of one picture: the calling thread decodes the top band and speaks
// for the whole picture to the session's listener, other threads the others;
// the session decodes the last band, so that it ends where one decode ends.
// When the listener yields, every band stops at its next row and keeps its
// decompressor; the next Go, on whichever thread, goes on from there.
class JpegBandRun {
public:
    JpegBandRun(JpegSession& session, std::vector<int> tops, size_t memoryPerBand)
        : session_(session), tops_(std::move(tops)), count_(int(tops_.size()) - 1), memoryPerBand_(memoryPerBand),
          done_(new std::atomic<int>[size_t(count_)]), sessions_(size_t(count_)), failures_(size_t(count_)),
          cancelFrom_(count_)
    {
        watches_.reserve(size_t(count_));
        for (int i = 0; i < count_; ++i) {
            done_[size_t(i)] = 0;
            watches_.push_back(std::make_unique<Watch>(*this, i));
        }
    }

    int Bands() const { return count_; }

    // Decodes the rows not decoded yet: true when the picture is complete,
    // false when the listener yielded first. Raises the picture's failure:
    // that of the topmost band that failed. The bands below it skipped through
    // the same bytes and failed there too, and one decode would have met it first.
    bool Go()
    {
        // The listener, its progress and the target may have changed since the last go.
        listening_ = session_.LendListener(watches_.back().get());
        target_ = session_.Target();
        yield_ = false;
        std::vector<std::thread> threads;
        std::vector<int> leftOver;
        threads.reserve(size_t(count_));
        for (int i = 1; i < count_; ++i) {
            if (Finished(i)) continue;
            try {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    ++running_;
                }
                threads.emplace_back([this, i] {
                    RunBand(i);
                    std::lock_guard<std::mutex> guard(lock_);
                    --running_;
                    ended_.notify_all();
                });
            } catch (const std::system_error&) {
                // No thread to spare: this thread decodes that band after its own.
                std::lock_guard<std::mutex> guard(lock_);
                --running_;
                leftOver.push_back(i);
            }
        }
        RunBand(0);
        for (int i : leftOver) RunBand(i);
        WaitReporting();
        for (std::thread& t : threads) t.join();

        session_.TakeListenerBack(listening_, RowsFromTop());
        for (const std::exception_ptr& failure : failures_)
            if (failure) std::rethrow_exception(failure);
        return RowsFromTop() == Height();
    }

private:
    // The listener of a band's decompressor: counts its rows and ends it when
    // a band above has failed; the top band's also reports for the picture.
    class Watch : public IJpegProgressSink {
    public:
        Watch(JpegBandRun& run, int index) : run_(run), index_(index) {}
        void Running(uint8_t, bool, int, int, int, int) override {}
        bool Stopping() override
        {
            if (session_) run_.Count(index_, int(session_->Info().output_scanline));
            if (index_ >= run_.cancelFrom_.load(std::memory_order_relaxed)) return true;
            return index_ == 0 && run_.Report();
        }
        bool Yielding() override { return run_.Yielding(index_); }
        void Follow(JpegSession* session) { session_ = session; }

    private:
        JpegBandRun& run_;
        const int index_;
        JpegSession* session_ = nullptr;
    };

    int Top(int band) const { return tops_[size_t(band)]; }
    int Rows(int band) const { return Top(band + 1) - Top(band); }
    int Height() const { return tops_.back(); }
    bool Finished(int band) const { return done_[size_t(band)].load(std::memory_order_acquire) == Rows(band); }

    void Count(int band, int outputRow)
    {
        // Release: a row counted is a row written, for whoever reads the count.
        const int rows = std::clamp(outputRow - Top(band), 0, Rows(band));
        done_[size_t(band)].store(rows, std::memory_order_release);
        if (band > 0 && rows > 0)
            if (const auto hook = jpeg_bands::g_lowerBandHook.load()) hook(band, rows);
    }

    // Rows finished from the top without a gap.
    int RowsFromTop() const
    {
        for (int i = 0; i < count_; ++i) {
            const int done = done_[size_t(i)].load(std::memory_order_acquire);
            if (done < Rows(i)) return Top(i) + done;
        }
        return Height();
    }

    int RowsFinished() const
    {
        int rows = 0;
        for (int i = 0; i < count_; ++i) rows += done_[size_t(i)].load(std::memory_order_relaxed);
        return rows;
    }

    // Whether the band is to stop at its next row.
    bool Halted(int band) const
    {
        return yield_.load(std::memory_order_relaxed) || band >= cancelFrom_.load(std::memory_order_relaxed);
    }

    void Cancel(int from)
    {
        int current = cancelFrom_.load();
        while (from < current && !cancelFrom_.compare_exchange_weak(current, from)) {}
    }

    // Only the top band's thread asks the listener, which owns the decode;
    // the others follow its answer.
    bool Yielding(int band)
    {
        if (band == 0 && !yield_.load(std::memory_order_relaxed) && listening_.sink && listening_.sink->Yielding())
            yield_ = true;
        return yield_.load(std::memory_order_relaxed);
    }

    void RunBand(int band) noexcept
    {
        if (Finished(band)) return;
        JpegSession* s = nullptr;
        try {
            if (band == count_ - 1) {
                // Its target is the one ReadRows set: left alone.
                s = &session_;
            } else {
                std::unique_ptr<JpegSession>& own = sessions_[size_t(band)];
                if (!own) own = session_.StartAnother(watches_[size_t(band)].get(), memoryPerBand_);
                s = own.get();
                s->SetTarget(target_);
            }
            watches_[size_t(band)]->Follow(s);
            // In steps of whole units, so that a yield or a failure above is
            // heard within a few rows rather than after the whole skip.
            const int step = jpeg_bands::kSkipUnits * jpeg_bands::Unit(s->Info());
            for (int at = int(s->Info().output_scanline); at < Top(band); at = int(s->Info().output_scanline)) {
                if (Halted(band)) break;
                s->SkipRows(std::min(step, Top(band) - at));
            }
            if (int(s->Info().output_scanline) >= Top(band)) s->ReadRowsTo(JDIMENSION(Top(band + 1)));
            Count(band, s->RowsWritten());
            watches_[size_t(band)]->Follow(nullptr);
        } catch (...) {
            // The decompressor stays until the run ends: its rows are counted.
            if (s) Count(band, s->RowsWritten());
            watches_[size_t(band)]->Follow(nullptr);
            failures_[size_t(band)] = std::current_exception();
            Cancel(band + 1);
        }
    }

    // The running event one decode would raise at this point: its percentage
    // counts the rows of every band, its rectangle the rows from the top.
    // True when the listener stops the decode.
    bool Report()
    {
        JpegSession::Listening& l = listening_;
        if (!l.sink) return false;
        if (l.sink->Stopping()) return true;
        const uint32_t now = System::Clock().TickCount();
        if (uint32_t(now - l.lastCheck) < 500) return false;
        const uint32_t previous = l.lastCheck;
        l.lastCheck = now;
        if (previous == 0) return false;
        const double percent = double(RowsFinished()) * 100.0 / double(Height());
        const int done = int(std::clamp(std::trunc(percent), 0.0, 100.0));
        if (done == l.lastPercent) return false;
        const int top = l.lastRow;
        const int bottom = RowsFromTop();
        l.lastPercent = done;
        l.lastRow = bottom;
        l.sink->Running(uint8_t(done), bottom - top >= 4, 0, top, int(session_.Info().output_width), bottom);
        return false;
    }

    // Waits for the other bands, still asking the listener and reporting.
    void WaitReporting()
    {
        constexpr auto kPoll = std::chrono::milliseconds(10);
        std::unique_lock<std::mutex> guard(lock_);
        while (running_ > 0) {
            // Nothing more to ask or report: wait without waking, so that
            // bands that get no processor leave this thread idle too, which
            // is how a waiting taker tells a starved decode.
            if (yield_ || failures_[0]) {
                ended_.wait(guard);
                continue;
            }
            ended_.wait_for(guard, kPoll);
            guard.unlock();
            try {
                if (Report()) throw EAbort(QString());
                Yielding(0);
            } catch (...) {
                failures_[0] = std::current_exception();
                Cancel(1);
            }
            guard.lock();
        }
    }

    JpegSession& session_;
    const std::vector<int> tops_;
    const int count_;
    const size_t memoryPerBand_;
    std::vector<std::unique_ptr<Watch>> watches_;
    std::unique_ptr<std::atomic<int>[]> done_;
    // The further bands' decompressors, kept from one go to the next.
    std::vector<std::unique_ptr<JpegSession>> sessions_;
    std::vector<std::exception_ptr> failures_;
    // Bands from this index on stop at their next row.
    std::atomic<int> cancelFrom_;
    // The listener yielded: every band stops before its next row.
    std::atomic<bool> yield_{false};
    std::mutex lock_;
    std::condition_variable ended_;
    int running_ = 0;
    // The picture's listener and progress, kept as one decode keeps them.
    JpegSession::Listening listening_;
    // Where the rows go, as the session was told on this go.
    JpegSession::RowTarget target_;
};

namespace jpeg_bands {

void RunEnd::operator()(JpegBandRun* run) const { delete run; }

RunPtr Cut(JpegSession& session, int bands)
{
    jpeg_decompress_struct& info = session.Info();
    // Bands start from the top: a decode gone on in one band stays in one.
    if (info.output_scanline != 0 || info.buffered_image || info.raw_data_out || session.HasMultipleScans())
        return nullptr;
    if (info.quantize_colors && (info.two_pass_quantize || info.dither_mode == JDITHER_FS)) return nullptr;
    // Every further band's buffers come out of what libjpeg may take.
    const size_t available = size_t(std::max(info.mem->max_memory_to_use, 0L));
    bands = int(std::min<size_t>(size_t(bands), 1 + available / BandBytes(info)));
    std::vector<int> tops = Plan(int(info.output_height), Unit(info), bands, SkipShare(info));
    if (tops.size() <= 2) return nullptr;
    const size_t used = tops.size() - 1;
    return RunPtr(new JpegBandRun(session, std::move(tops), available / used));
}

bool Go(JpegBandRun& run) { return run.Go(); }

int Bands(const JpegBandRun& run) { return run.Bands(); }

} // namespace jpeg_bands
