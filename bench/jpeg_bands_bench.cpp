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
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString kDir = QStringLiteral("/tmp/zorvant-bands-bench");
constexpr int kWidth = 6000, kHeight = 4000;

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
            seed = seed * 22695477u + 1u;
            const int noise = int(seed >> 27) - 16;
            const double u = double(x) / kWidth, v = double(y) / kHeight;
            const double wave = std::sin(u * 40 + std::cos(v * 23) * 3);
            uint8_t* p = &row[size_t(x) * 3];
            p[0] = uint8_t(std::clamp(int(120 + 90 * wave * v) + noise, 0, 255));
            p[1] = uint8_t(std::clamp(int(60 + 150 * u) + noise / 2, 0, 255));
            p[2] = uint8_t(std::clamp((((x / 97) ^ (y / 61)) & 1 ? 190 : 70) + noise, 0, 255));
        }
        f.write(reinterpret_cast<const char*>(row.data()), qint64(row.size()));
    }
}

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

std::span<const uint8_t> Span(const QByteArray& b)
{
    return {reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size())};
}

// The viewer's default decode (24-bit colour, best quality) in bands bands.
void Decode(benchmark::State& state, const QByteArray* bytes)
{
    const int bands = int(state.range(0));
    for (auto _ : state) {
        JpegSession s(Span(*bytes));
        s.ReadHeader();
        s.Info().out_color_space = JCS_EXT_BGRX;
        s.StartDecompress();
        const ptrdiff_t pitch = ptrdiff_t(s.Info().output_width) * 4;
        state.counters["bands"] = s.ReadRows(g_bitmap.data(), pitch, JpegSession::Rows::AsGiven, bands);
        s.FinishDecompress();
    }
}

// A decode at 1/scale that skips every row but the last unit, or reads all.
void SkipOrRead(benchmark::State& state)
{
    const unsigned scale = unsigned(state.range(0));
    const bool skip = state.range(1) != 0;
    for (auto _ : state) {
        jpeg_decompress_struct info{};
        jpeg_error_mgr err{};
        info.err = jpeg_std_error(&err);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(g_baseline.constData()), g_baseline.size());
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_EXT_BGRX;
        info.scale_denom = scale;
        jpeg_start_decompress(&info);
        const int unit = jpeg_bands::Unit(info);
        if (skip) jpeg_skip_scanlines(&info, info.output_height - JDIMENSION(unit));
        const ptrdiff_t pitch = ptrdiff_t(info.output_width) * 4;
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = g_bitmap.data() + pitch * info.output_scanline;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_abort_decompress(&info);
        jpeg_destroy_decompress(&info);
    }
}

// A progressive decode with its two halves timed apart: the entropy decoding
// of every scan in jpeg_start_decompress, then the rows. With bands above 1,
// each band repeats the first half on a thread of its own and reads only its
// rows: what bands could give a progressive picture at the cost of a whole-
// picture coefficient buffer per band.
void Progressive(benchmark::State& state)
{
    const int bands = int(state.range(0));
    double entropy = 0, rows = 0;
    for (auto _ : state) {
        auto band = [](int index, int count, double* startSeconds, double* rowSeconds) {
            jpeg_decompress_struct info{};
            jpeg_error_mgr err{};
            info.err = jpeg_std_error(&err);
            jpeg_create_decompress(&info);
            jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(g_progressive.constData()),
                         g_progressive.size());
            jpeg_read_header(&info, TRUE);
            info.out_color_space = JCS_EXT_BGRX;
            const auto t0 = std::chrono::steady_clock::now();
            jpeg_start_decompress(&info);
            const auto t1 = std::chrono::steady_clock::now();
            const std::vector<int> tops = jpeg_bands::Plan(int(info.output_height), jpeg_bands::Unit(info), count, 0);
            const int first = tops[size_t(std::min(index, int(tops.size()) - 1))];
            const int end = tops[size_t(std::min(index + 1, int(tops.size()) - 1))];
            if (first > 0) jpeg_skip_scanlines(&info, JDIMENSION(first));
            const ptrdiff_t pitch = ptrdiff_t(info.output_width) * 4;
            while (int(info.output_scanline) < end) {
                JSAMPROW row = g_bitmap.data() + pitch * info.output_scanline;
                jpeg_read_scanlines(&info, &row, 1);
            }
            const auto t2 = std::chrono::steady_clock::now();
            jpeg_abort_decompress(&info);
            jpeg_destroy_decompress(&info);
            if (startSeconds) *startSeconds += std::chrono::duration<double>(t1 - t0).count();
            if (rowSeconds) *rowSeconds += std::chrono::duration<double>(t2 - t1).count();
        };
        std::vector<std::thread> others;
        for (int i = 1; i < bands; ++i) others.emplace_back(band, i, bands, nullptr, nullptr);
        band(0, bands, &entropy, &rows);
        for (std::thread& t : others) t.join();
    }
    state.counters["entropy_ms"] = entropy * 1e3 / double(state.iterations());
    state.counters["rows_ms"] = rows * 1e3 / double(state.iterations());
}

std::string LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                ms[r.benchmark_name().substr(0, r.benchmark_name().find("/real_time"))] =
                    r.real_accumulated_time * 1e3 / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    double Of(const std::string& name) const
    {
        const auto it = ms.find(name);
        return it == ms.end() ? 0 : it->second;
    }
    std::map<std::string, double> ms;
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
    benchmark::RegisterBenchmark("Decode/baseline_24mp", Decode, &g_baseline)
        ->Arg(1)
        ->Arg(cores)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("SkipOrRead", SkipOrRead)
        ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Progressive", Progressive)
        ->Arg(1)
        ->Arg(cores)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::string before = LoadAverage();
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nload average before %s, after %s; %d cores\n", before.c_str(), LoadAverage().c_str(), cores);
    const double one = reporter.Of("Decode/baseline_24mp/1");
    const double banded = reporter.Of("Decode/baseline_24mp/" + std::to_string(cores));
    if (one > 0 && banded > 0)
        std::printf("baseline 24 MP: one decode %.1f ms, %d bands %.1f ms, ratio %.3f\n", one, cores, banded,
                    banded / one);
    for (int scale : {1, 2, 4, 8}) {
        const double read = reporter.Of("SkipOrRead/" + std::to_string(scale) + "/0");
        const double skip = reporter.Of("SkipOrRead/" + std::to_string(scale) + "/1");
        if (read > 0) std::printf("scale 1/%d: skipping costs %.2f of decoding\n", scale, skip / read);
    }
    const double progressiveOne = reporter.Of("Progressive/1");
    const double progressiveBands = reporter.Of("Progressive/" + std::to_string(cores));
    if (progressiveOne > 0 && progressiveBands > 0)
        std::printf("progressive 24 MP: one decode %.1f ms, %d bands repeating the entropy decoding %.1f ms, "
                    "ratio %.3f\n",
                    progressiveOne, cores, progressiveBands, progressiveBands / progressiveOne);
    return 0;
}
