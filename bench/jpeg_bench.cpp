// Decoding through the JPEG picture (load, first draw, bitmap included) against
// a plain loop over the same libjpeg with the same settings writing into one
// reused buffer; and a multi-scan file decoded again and again, with libjpeg's
// large buffers kept in our blocks, taken from the heap, or kept in the heap by
// raising malloc's thresholds for the whole process. Pictures are made once
// with cjpeg in /tmp.
#include "codecs/jpeg_bitmap_memory.h"
#include "display/jpeg_image.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <jpeglib.h>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

namespace {

// A JPEG or source found here is used as it is, so a changed sample needs a new name or an emptied
// folder.
const QString kDir = QStringLiteral("/tmp/zorvant-jpeg-bench");

// The name serves both as the file's name and as the last part of the benchmark names that main
// looks up. The bytes stay empty until MakeSamples has read the file.
struct Sample {
    const char* name;
    int width, height;
    QStringList cjpeg;
    QByteArray bytes;
};

// Registered benchmarks hold pointers to these elements, so the vector must not grow once main has
// begun registering.
std::vector<Sample> g_samples = {
    {"baseline_24mp", 6000, 4000, {"-quality", "90"}, {}},
    {"progressive_24mp", 6000, 4000, {"-quality", "90", "-progressive"}, {}},
    {"gray_24mp", 6000, 4000, {"-quality", "90", "-grayscale"}, {}},
    {"baseline_640x480", 640, 480, {"-quality", "90"}, {}},
};

// A photograph-like picture: smooth gradients, edges and some noise.
void WritePpm(const QString& path, int w, int h)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QStringLiteral("P6\n%1 %2\n255\n").arg(w).arg(h).toLatin1());
    std::vector<uint8_t> row(size_t(w) * 3);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The top four bits give 0 to 15, so n runs from -8 to 7; the fixed seed repeats the
            // same noise in every run.
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 28) - 8;
            const double fx = double(x) / w, fy = double(y) / h;
            row[3 * x] = uint8_t(std::clamp(int(128 + 100 * std::sin(fx * 17 + fy * 3)) + n, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(int(255 * fy) + n, 0, 255));
            // Squares of 64 pixels alternate between a noisy flat 200 and a smooth ramp: x = 64, y
            // = 0 is flat, x = 0, y = 0 is on the ramp. Neither can leave 0 to 255, so no clamp is
            // needed.
            row[3 * x + 2] = uint8_t(((x / 64 + y / 64) & 1) ? 200 + n : int(255 * fx));
        }
        f.write(reinterpret_cast<const char*>(row.data()), qint64(row.size()));
    }
}

void MakeSamples()
{
    QDir().mkpath(kDir);
    for (Sample& s : g_samples) {
        const QString jpg = kDir + "/" + s.name + ".jpg";
        if (!QFile::exists(jpg)) {
            // Named by size, so the three 24 MP samples are encoded from one source and differ
            // only in cjpeg's switches.
            const QString ppm = kDir + QStringLiteral("/src_%1x%2.ppm").arg(s.width).arg(s.height);
            if (!QFile::exists(ppm)) WritePpm(ppm, s.width, s.height);
            QProcess::execute("cjpeg", s.cjpeg + QStringList{"-outfile", jpg, ppm});
        }
        QFile f(jpg);
        if (f.open(QIODevice::ReadOnly)) s.bytes = f.readAll();
    }
}

// Peak resident memory since the last reset, in MB.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// The kernel keeps VmHWM as the highest resident size; writing 5 to clear_refs, as ResetPeak does,
// sets it back to the current size. The value is in kB, hence the division, and stod stops before
// the unit. Returns 0 if the line is not found.
double PeakMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
double CurrentMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void Viewer(benchmark::State& state, Sample* s)
{
    // The picture is drawn at full size on this small canvas, so nearly all of the painting is
    // clipped away and the decode dominates the time.
    QImage canvas(64, 64, QImage::Format_RGB32);
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(s->bytes.constData()),
                                        size_t(s->bytes.size()));
    // Read before the first decode, so the second counter shows what decoding added to the memory
    // already in use.
    const double before = CurrentMB();
    ResetPeak();
    for (auto _ : state) {
        // Constructed inside the loop, so no iteration can reuse the bitmap of the one before.
        TJPEGImage jpeg;
        jpeg.LoadFromData(data);
        QPainter p(&canvas);
        jpeg.Draw(p, QRect(0, 0, jpeg.Width(), jpeg.Height()));
        benchmark::DoNotOptimize(jpeg.Bitmap().constBits());
    }
    state.counters["peak_MB"] = PeakMB();
    state.counters["peak_over_start_MB"] = PeakMB() - before;
}

// The same decode written plainly: libjpeg's memory source, the same
// parameters, rows into one buffer kept across runs.
void Reference(benchmark::State& state, Sample* s)
{
    // Lives outside the loop: the first iteration grows it and pays its page faults, the later
    // ones write into memory already mapped.
    std::vector<uint8_t> buffer;
    const double before = CurrentMB();
    ResetPeak();
    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr err;
        info.err = jpeg_std_error(&err);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(s->bytes.constData()), s->bytes.size());
        jpeg_read_header(&info, TRUE);
        // Reading the header sets grayscale output for a one-component file. That case asks for a
        // palette of at most 236 entries, one byte a pixel; the others get three bytes a pixel.
        if (info.out_color_space == JCS_GRAYSCALE) {
            info.quantize_colors = TRUE;
            info.desired_number_of_colors = 236;
        } else {
            info.out_color_space = JCS_EXT_BGR;
        }
        jpeg_start_decompress(&info);
        // Rounds a row up to a multiple of four bytes: 5 pixels of 3 bytes make 15, and (15 + 3) &
        // ~3 is 16. The width and component count are final only after jpeg_start_decompress.
        const size_t pitch = (size_t(info.output_width) * info.output_components + 3) & ~size_t(3);
        const size_t size = pitch * info.output_height;
        if (buffer.size() < size) buffer.resize(size);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = buffer.data() + pitch * info.output_scanline;
            jpeg_read_scanlines(&info, &row, 1);
        }
        // Allowed here because the loop above has read every row; finishing earlier would be an
        // error.
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["peak_MB"] = PeakMB();
    state.counters["peak_over_start_MB"] = PeakMB() - before;
}

// Heap and HeapThresholdsRaised both switch our kept blocks off; they differ in malloc's settings
// alone.
enum class Buffers { Kept, Heap, HeapThresholdsRaised };

// The first decode, untimed, leaves libjpeg's buffers to the next: each timed
// decode is a second one.
void DecodeAgain(benchmark::State& state, Sample* s, Buffers buffers)
{
    // Drops what earlier benchmarks left in the cache, so that the first decode below starts
    // without it.
    jpeg_memory::ReleaseCache();
    jpeg_memory::SetHeapBuffers(buffers != Buffers::Kept);
    // What the viewer once did at start; nothing sets them back, so it runs last.
    if (buffers == Buffers::HeapThresholdsRaised) {
        ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    }
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(s->bytes.constData()),
                                        size_t(s->bytes.size()));
    // Asks for the decode directly instead of through a draw, so no painting is in the time.
    auto decode = [&data] {
        TJPEGImage jpeg;
        jpeg.LoadFromData(data);
        jpeg.DecodeNow();
        benchmark::DoNotOptimize(jpeg.Bitmap().constBits());
    };
    const auto start = std::chrono::steady_clock::now();
    // Timed by hand and reported as first_ms, apart from the loop, to show what the buffers cost
    // when nothing has been kept yet.
    decode();
    const std::chrono::duration<double, std::milli> first = std::chrono::steady_clock::now() - start;
    for (auto _ : state) decode();
    state.counters["first_ms"] = first.count();
    state.counters["rss_MB"] = CurrentMB();
    // Puts back the default for whatever runs next. The malloc thresholds are not restored by
    // this.
    jpeg_memory::SetHeapBuffers(false);
}

// Keeps each run's time per iteration so the ratios can be printed at the end.
class Collector : public benchmark::ConsoleReporter {
public:
    // Takes iteration runs only, as repetitions also produce aggregate rows such as the mean.
    // Repeated runs share a name, so the last one stays in the map.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                std::string name = r.benchmark_name();
                name = name.substr(0, name.find("/real_time"));
                // Seconds for one iteration, wall clock first; main multiplies by 1000 when
                // printing.
                times[name] = {r.real_accumulated_time / double(r.iterations),
                               r.cpu_accumulated_time / double(r.iterations)};
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::pair<double, double>> times; // real, cpu seconds
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Must precede the registration loop, which stops the program at the first sample without
    // bytes.
    MakeSamples();
    for (Sample& s : g_samples) {
        if (s.bytes.isEmpty()) {
            std::fprintf(stderr, "cannot make %s (is cjpeg installed?)\n", s.name);
            return 1;
        }
        // Reference first: it runs on memory the picture has not warmed up.
        benchmark::RegisterBenchmark((std::string("Reference/") + s.name).c_str(), Reference, &s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Viewer/") + s.name).c_str(), Viewer, &s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (Sample& s : g_samples) {
        // Of the samples, this is the one with several scans, for which libjpeg has to hold the
        // coefficients of the whole picture; those are the large buffers being compared.
        if (std::string(s.name) != "progressive_24mp") continue;
        // Benchmarks run in the order of registration, so the variant that changes malloc for the
        // whole process has to stay last, after the Viewer and Reference runs too.
        for (const auto& [name, buffers] : {std::pair{"kept", Buffers::Kept},
                                            {"heap", Buffers::Heap},
                                            {"heap_thresholds_raised", Buffers::HeapThresholdsRaised}})
            benchmark::RegisterBenchmark((std::string("DecodeAgain/") + s.name + "/" + name).c_str(), DecodeAgain, &s,
                                         buffers)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3)
                ->Repetitions(3);
    }
    // Reads the library's options after registration; a filter given there may leave out some of
    // the benchmarks.
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-20s %9s %14s %14s %8s %8s\n", "picture", "file MB", "viewer ms", "reference ms", "ratio",
                "cpu ratio");
    for (const Sample& s : g_samples) {
        const auto v = reporter.times.find(std::string("Viewer/") + s.name);
        const auto r = reporter.times.find(std::string("Reference/") + s.name);
        // A ratio needs both sides, so a picture with either run left out gets no row.
        if (v == reporter.times.end() || r == reporter.times.end()) continue;
        // Wall time comes first with processor time in brackets, then the two ratios of viewer to
        // reference: 110 ms against 100 ms prints 1.100, so above 1 the viewer is slower.
        std::printf("%-20s %9.1f %6.1f (%5.1f) %6.1f (%5.1f) %8.3f %8.3f\n", s.name, s.bytes.size() / 1048576.0,
                    v->second.first * 1e3, v->second.second * 1e3, r->second.first * 1e3, r->second.second * 1e3,
                    v->second.first / r->second.first, v->second.second / r->second.second);
    }
    return 0;
}
