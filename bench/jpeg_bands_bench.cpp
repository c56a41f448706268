// One decode against the same decode in bands, one per core, on a 24 MP
// baseline JPEG; what skipping rows costs against decoding them at each scale
// (the balance of the bands); and where a progressive JPEG's time goes.
// Pictures are made once with cjpeg in /tmp.
#include "codecs/jpeg_bands.h"
#include "codecs/jpeg_session.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pictures stay here between runs and are reused as found. After a change to WritePicture or to
// the cjpeg arguments, empty the folder, or the old pictures are measured.
const QString kDir = QStringLiteral("/tmp/zorvant-bands-bench");
// g_bitmap is sized from these: 6000 * 4 * 4000 = 96000000 bytes, just enough for a full-scale
// decode at four bytes a pixel. A larger picture would write past its end.
constexpr int kWidth = 6000, kHeight = 4000;

// Filled in main before the benchmarks are registered, which keep pointers to them.
QByteArray g_baseline, g_progressive;
// Rows land here; touched once so no run pays its page faults.
std::vector<uint8_t> g_bitmap(size_t(kWidth) * 4 * kHeight, 1);

// Photo-like: gradients, texture, edges and noise, so the entropy-coded data
// has a camera picture's density (about 3 bits a pixel at quality 90).
void WritePicture(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QStringLiteral("P6\n%1 %2\n255\n").arg(kWidth).arg(kHeight).toLatin1());
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    uint32_t seed = 99;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Unsigned arithmetic wraps, and the fixed starting seed makes the same picture each
            // time. The top five bits give 0 to 31, so noise runs from -16 to 15.
            seed = seed * 22695477u + 1u;
            const int noise = int(seed >> 27) - 16;
            const double u = double(x) / kWidth, v = double(y) / kHeight;
            const double wave = std::sin(u * 40 + std::cos(v * 23) * 3);
            uint8_t* p = &row[size_t(x) * 3];
            p[0] = uint8_t(std::clamp(int(120 + 90 * wave * v) + noise, 0, 255));
            p[1] = uint8_t(std::clamp(int(60 + 150 * u) + noise / 2, 0, 255));
            // Tiles of 97 by 61 pixels alternate between 190 and 70: at x = 97, y = 0 the
            // exclusive or is 1 and the tile is 190. Sharp edges like these cost the entropy coder
            // more than the gradients do.
            p[2] = uint8_t(std::clamp((((x / 97) ^ (y / 61)) & 1 ? 190 : 70) + noise, 0, 255));
        }
        f.write(reinterpret_cast<const char*>(row.data()), qint64(row.size()));
    }
}

// Makes the JPEG when it is missing, from a PPM source that both pictures share. If cjpeg cannot
// be run, no file appears and the result is empty, which main takes as its sign to stop.
QByteArray Sample(const char* name, const QStringList& cjpeg)
{
    QDir().mkpath(kDir);
    const QString jpg = kDir + "/" + name + ".jpg";
    if (!QFile::exists(jpg)) {
        const QString ppm = kDir + "/source.ppm";
        if (!QFile::exists(ppm)) WritePicture(ppm);
        QProcess::execute("cjpeg", cjpeg + QStringList{"-outfile", jpg, ppm});
    }
    QFile f(jpg);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A view without ownership: the array must outlive whatever reads the span and must not change
// meanwhile.
std::span<const uint8_t> Span(const QByteArray& b)
{
    return {reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())};
}

// The viewer's default decode (24-bit colour, best quality) in bands bands.
void Decode(benchmark::State& state, const QByteArray* bytes)
{
    const int bands = int(state.range(0));
    for (auto _ : state) {
        // A new session per iteration, so reading the header and starting the decoder are part of
        // the measured time.
        JpegSession s(Span(*bytes));
        s.ReadHeader();
        // The colour space has to be set between these two calls: reading the header fills in
        // defaults that would overwrite an earlier choice, and starting fixes the output format.
        s.Info().out_color_space = JCS_EXT_BGRX;
        s.StartDecompress();
        const ptrdiff_t pitch = ptrdiff_t(s.Info().output_width) * 4;
        // Records what ReadRows returns rather than the number asked for, so the table shows when
        // the two differ.
        state.counters["bands"] = s.ReadRows(g_bitmap.data(), pitch, JpegSession::Rows::AsGiven, bands);
        s.FinishDecompress();
    }
}

// This thread's processor time in seconds: on a shared machine the wall
// clock counts the other programs too.
double ThreadSeconds()
{
    // The clock belongs to the calling thread, so two readings can be subtracted only when the
    // same thread took both.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor seconds of one band's phases.
struct BandTimes {
    // In RawBand, start is the time in jpeg_start_decompress, skip covers planning the cut and
    // passing over the rows above the band, and rows is the reading of the band itself.
    double start = 0, skip = 0, rows = 0;
    double Total() const { return start + skip + rows; }
};

// Band index of count at 1/scale, as the session cuts them, by plain libjpeg.
BandTimes RawBand(const QByteArray& bytes, unsigned scale, int index, int count, bool balanced)
{
    BandTimes t;
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    // The standard handler ends the process on a fatal error, so there is no failure path to
    // handle below.
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    // The memory source reads the bytes in place. Threads can share one array because none of them
    // writes to it.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    info.scale_denom = scale;
    const double t0 = ThreadSeconds();
    jpeg_start_decompress(&info);
    const double t1 = ThreadSeconds();
    // Plan's result is used as the top row of each band followed by the end of the last, so it
    // holds one entry more than there are bands. Were it 0, 1024, 2048, 4000, last would be 2 and
    // index 1 would cover rows 1024 to 2047. The plan may hold fewer bands than count; an index
    // beyond them is then clamped to the last.
    const std::vector<int> tops = jpeg_bands::Plan(int(info.output_height), jpeg_bands::Unit(info), count,
                                                   balanced ? jpeg_bands::SkipShare(info) : 0);
    const int last = int(tops.size()) - 2;
    const int first = tops[size_t(std::min(index, last))], end = tops[size_t(std::min(index, last)) + 1];
    // Skipped rows still have to be entropy-decoded, because a scan is read from its start. Lower
    // bands therefore pay more before their first row, which the balanced cut takes into account.
    if (first > 0) jpeg_skip_scanlines(&info, JDIMENSION(first));
    const double t2 = ThreadSeconds();
    const ptrdiff_t pitch = ptrdiff_t(info.output_width) * 4;
    // Skipping advances output_scanline too, so the loop starts at the band's top and puts each
    // row where a whole decode would.
    while (int(info.output_scanline) < end) {
        JSAMPROW row = g_bitmap.data() + pitch * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    t = {t1 - t0, t2 - t1, ThreadSeconds() - t2};
    // Abort and not finish: jpeg_finish_decompress raises an error while output rows are still
    // unread, which is the case for every band but the last.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return t;
}

// Every band of a cut on a thread of its own, each timed by its own processor
// time: the longest against one decode is what the bands would take on idle
// cores, whatever else the machine runs.
void Split(benchmark::State& state, const QByteArray* bytes)
{
    const int count = int(state.range(0));
    const unsigned scale = unsigned(state.range(1));
    const bool balanced = state.range(2) != 0;
    // Summed over all iterations; the averages are taken after the loop.
    std::vector<BandTimes> sum(static_cast<size_t>(count));
    BandTimes one;
    for (auto _ : state) {
        // Band 0 of 1 is the whole picture, decoded alone before the threads start. Nothing is
        // skipped in it, so its skip time holds only the planning and is left out of the sum.
        const BandTimes whole = RawBand(*bytes, scale, 0, 1, balanced);
        one.start += whole.start;
        one.rows += whole.rows;
        // Sized before the threads start and never resized while they run. Each thread writes its
        // own element, so no lock is needed.
        std::vector<BandTimes> times(static_cast<size_t>(count));
        std::vector<std::thread> threads;
        threads.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] { times[size_t(i)] = RawBand(*bytes, scale, i, count, balanced); });
        // The times may be read only after every thread is joined.
        for (std::thread& t : threads) t.join();
        for (size_t i = 0; i < sum.size(); ++i) {
            sum[i].start += times[i].start;
            sum[i].skip += times[i].skip;
            sum[i].rows += times[i].rows;
        }
    }
    const double runs = double(state.iterations());
    // The band with the largest sum decides how long the cut would take. Both sums cover the same
    // iterations, so their ratio needs no division by runs: 70 ms for the longest band against 200
    // ms for one decode gives 0.35, where four bands without overhead would reach 0.25.
    double longest = 0;
    for (size_t i = 0; i < sum.size(); ++i) {
        state.counters["band" + std::to_string(i) + "_ms"] = sum[i].Total() * 1e3 / runs;
        longest = std::max(longest, sum[i].Total());
    }
    state.counters["one_ms"] = one.Total() * 1e3 / runs;
    state.counters["longest_over_one"] = longest / one.Total();
    state.counters["start_ms"] = one.start * 1e3 / runs;
    state.counters["rows_ms"] = one.rows * 1e3 / runs;
}

// A decode at 1/scale that skips every row but the last unit, or reads all;
// by processor time (one thread).
void SkipOrRead(benchmark::State& state)
{
    const unsigned scale = unsigned(state.range(0));
    const bool skip = state.range(1) != 0;
    for (auto _ : state) {
        // Set-up and header reading are inside the loop for both variants, so the ratio main
        // prints includes that common cost.
        jpeg_decompress_struct info{};
        jpeg_error_mgr err{};
        info.err = jpeg_std_error(&err);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(g_baseline.constData()), g_baseline.size());
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_EXT_BGRX;
        info.scale_denom = scale;
        jpeg_start_decompress(&info);
        // Leaves one unit of rows for the loop below: with a unit of 8 and 4000 rows, 3992 are
        // skipped. The loop needs no second case, as it carries on from output_scanline.
        if (skip) jpeg_skip_scanlines(&info, info.output_height - JDIMENSION(jpeg_bands::Unit(info)));
        const ptrdiff_t pitch = ptrdiff_t(info.output_width) * 4;
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = g_bitmap.data() + pitch * info.output_scanline;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_abort_decompress(&info);
        jpeg_destroy_decompress(&info);
    }
}

// The first three fields are the averages over 1, 5 and 15 minutes. They stay text because they
// are only printed.
std::string LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Passes every run on to the console table and also keeps the iteration runs by name, so main can
// compare them once all are done.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                // UseRealTime adds this suffix to the name; cutting it lets main look up
                // Decode/baseline_24mp/1 as registered. Without the suffix find returns npos and
                // the name stays whole.
                const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find("/real_time"));
                // The accumulated time is in seconds over all iterations: 1.5 s in 10 iterations
                // becomes 150 ms. A later run of the same name replaces the earlier one.
                ms[name] = r.real_accumulated_time * 1e3 / double(r.iterations);
                cpuMs[name] = r.cpu_accumulated_time * 1e3 / double(r.iterations);
                counters[name] = r.counters;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    // Zero stands for a benchmark that did not run, for instance because a filter on the command
    // line left it out. Main tests for it before dividing.
    static double Of(const std::map<std::string, double>& in, const std::string& name)
    {
        const auto it = in.find(name);
        return it == in.end() ? 0 : it->second;
    }
    double Counter(const std::string& name, const std::string& counter) const
    {
        const auto it = counters.find(name);
        if (it == counters.end()) return 0;
        const auto c = it->second.find(counter);
        return c == it->second.end() ? 0 : double(c->second);
    }
    std::map<std::string, double> ms, cpuMs;
    std::map<std::string, benchmark::UserCounters> counters;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_baseline = Sample("baseline_24mp", {"-quality", "90"});
    g_progressive = Sample("progressive_24mp", {"-quality", "90", "-progressive"});
    if (g_baseline.isEmpty() || g_progressive.isEmpty()) {
        std::fprintf(stderr, "cannot make the pictures (is cjpeg installed?)\n");
        return 1;
    }
    const int cores = jpeg_bands::Cores();
    // Wall time is needed here because the bands work on other threads, whose processor time the
    // main thread's clock would miss. On a machine with one core both arguments are 1 and the
    // printed ratio compares a run with itself.
    benchmark::RegisterBenchmark("Decode/baseline_24mp", Decode, &g_baseline)
        ->Arg(1)
        ->Arg(cores)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Cores, scale, balanced for skipping or cut evenly.
    benchmark::RegisterBenchmark("Split/baseline_24mp", Split, &g_baseline)
        ->ArgsProduct({{cores}, {1, 2, 8}, {0, 1}})
        ->Unit(benchmark::kMillisecond);
    // For a progressive file jpeg_start_decompress takes in all the scans before the first row
    // comes out. Every band repeats that work, so a cut can shorten only the rows phase.
    benchmark::RegisterBenchmark("Split/progressive_24mp", Split, &g_progressive)
        ->Args({cores, 1, 0})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SkipOrRead", SkipOrRead)
        ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
        ->Unit(benchmark::kMillisecond);
    // Taken before the benchmarks, as they raise the load themselves.
    const std::string before = LoadAverage();
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::string n = std::to_string(cores);
    std::printf("\nload average before %s, after %s; %d cores\n", before.c_str(), LoadAverage().c_str(), cores);
    const std::string one = "Decode/baseline_24mp/1", banded = "Decode/baseline_24mp/" + n;
    if (Collector::Of(reporter.ms, one) > 0 && Collector::Of(reporter.ms, banded) > 0)
        std::printf("baseline 24 MP, wall clock: one decode %.1f ms, %d bands %.1f ms, ratio %.3f\n",
                    Collector::Of(reporter.ms, one), cores, Collector::Of(reporter.ms, banded),
                    Collector::Of(reporter.ms, banded) / Collector::Of(reporter.ms, one));
    for (const char* scale : {"1", "2", "8"})
        for (const char* balanced : {"0", "1"}) {
            // Must spell the name as the library builds it from the registration, arguments in the
            // same order: with 8 cores, half scale and a balanced cut it is
            // Split/baseline_24mp/8/2/1. A mismatch makes the line vanish from the report without
            // an error.
            const std::string name = "Split/baseline_24mp/" + n + "/" + scale + "/" + balanced;
            if (reporter.Counter(name, "one_ms") > 0)
                std::printf("baseline 24 MP at 1/%s, %s: longest band %.3f of one decode (processor time)\n", scale,
                            *balanced == '1' ? "balanced" : "even", reporter.Counter(name, "longest_over_one"));
        }
    const std::string progressive = "Split/progressive_24mp/" + n + "/1/0";
    if (reporter.Counter(progressive, "one_ms") > 0)
        std::printf("progressive 24 MP: jpeg_start_decompress %.0f ms, rows %.0f ms; %d bands each repeating the "
                    "start: longest %.3f of one decode\n",
                    reporter.Counter(progressive, "start_ms"), reporter.Counter(progressive, "rows_ms"), cores,
                    reporter.Counter(progressive, "longest_over_one"));
    for (const char* scale : {"1", "2", "4", "8"}) {
        // The last argument is SkipOrRead's skip flag, 0 for reading and 1 for skipping. If
        // reading takes 100 ms and skipping 45 ms, the line shows 0.45.
        const double read = Collector::Of(reporter.cpuMs, std::string("SkipOrRead/") + scale + "/0");
        const double skip = Collector::Of(reporter.cpuMs, std::string("SkipOrRead/") + scale + "/1");
        if (read > 0) std::printf("scale 1/%s: skipping costs %.2f of decoding (processor time)\n", scale, skip / read);
    }
    return 0;
}
