// Refilling the file list against a plain reading of the same folder: readdir,
// the same case-insensitive match, one collated sort into a list. Also the
// list's everyday steps (select, step, draw) at each size, which must not grow
// with the number of rows.
#include "browse/file_list_box.h"
#include "platform/filesystem.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reference splits this at the semicolons and ListOn hands it whole to SetMask, so both sides must
// go on using this one string for the ratio to mean anything.
const char* const kMask = "*.jpg;*.bmp;*.wmf;*.emf;*.ico";

// A folder of n files of mixed names, about a fifth of them pictures.
QString Folder(int n)
{
    // The map holds the temporary folders until the process ends, so a second call with the same n
    // returns the folder already filled.
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& dir = folders[n];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        static const char* const picture[] = {".jpg", ".BMP", ".Wmf", ".emf", ".ICO"};
        static const char* const other[] = {".txt", ".png", ".gif", ".jpeg"};
        const QByteArray base = QFile::encodeName(dir->path()) + '/';
        for (int i = 0; i < n; ++i) {
            const char* ext = i % 5 == 0 ? picture[(i / 5) % 5] : other[i % 4];
            // 7919 shares no factor with 1000, 10000 or 100000, so i * 7919 % n gives every number
            // below n once and no two files clash. With n = 1000, i = 5 gives 39595 % 1000 = 595
            // and the name Photo_595.BMP. The product still fits an int at n = 100000; an n above
            // about 271000 would overflow it.
            const QByteArray name = base + (i % 3 ? "Photo_" : "holiday ") + QByteArray::number(i * 7919 % n) + ext;
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    return dir->path();
}

// Returns an empty list when the folder cannot be opened. Types come from readdir's own d_type, so
// no file costs a stat call.
QStringList Reference(const QString& folder)
{
    const QStringList patterns = QString(kMask).split(';');
    QStringList names;
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) return names;
    while (const dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.' || d->d_type != DT_REG) continue;
        const QString name = QFile::decodeName(d->d_name);
        // The loop goes on after a match; the patterns end in different extensions, so a name is
        // still added at most once.
        for (const QString& p : patterns)
            if (FileSystem::MatchesPattern(name, p)) names.append(name);
    }
    ::closedir(dir);
    FileSystem::SortNames(names);
    return names;
}

TFileListBox& ListOn(int n)
{
    static std::map<int, std::unique_ptr<TFileListBox>> lists;
    auto& list = lists[n];
    if (!list) {
        // No folder is passed to the list, so the current directory is set before it is built.
        // This changes the directory of the whole process, and happens on the first call for n
        // only.
        QDir::setCurrent(Folder(n));
        list = std::make_unique<TFileListBox>();
        list->SetBounds(0, 0, 240, 160);
        list->SetMask(kMask);
        // The answer is dropped: asking here keeps the cost of a first count out of the timed
        // loops.
        list->ItemCount();
    }
    return *list;
}

void BM_Refill(benchmark::State& state)
{
    TFileListBox& list = ListOn(int(state.range(0)));
    for (auto _ : state) list.Refill();
    state.counters["rows"] = list.ItemCount();
}

void BM_Reference(benchmark::State& state)
{
    // Resolved before the loop, so that creating the files is never timed.
    const QString folder = Folder(int(state.range(0)));
    qsizetype rows = 0;
    for (auto _ : state) rows = Reference(folder).size();
    state.counters["rows"] = double(rows);
}

void BM_SelectStepDraw(benchmark::State& state)
{
    TFileListBox& list = ListOn(int(state.range(0)));
    QPixmap canvas(240, 160);
    int at = list.ItemCount() / 2;
    for (auto _ : state) {
        list.SetSelectedIndex(at);
        list.SetSelectedIndex(at + 1);
        list.render(&canvas);
        // Alternates between the middle and a place near the end, so an iteration starts with a
        // long jump. With 200 rows that is 100 and 197, and at + 1 stays below 200.
        at = at == list.ItemCount() / 2 ? list.ItemCount() - 3 : list.ItemCount() / 2;
    }
}

BENCHMARK(BM_Refill)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectStepDraw)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Takes the shortest of the runs in milliseconds, since other load on the machine can only
// lengthen a run.
template <typename Fn> double BestOf(int runs, Fn&& fn)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (int n : {1000, 10000, 100000}) {
        TFileListBox& list = ListOn(n);
        const double refill = BestOf(5, [&] { list.Refill(); });
        // ListOn has already made the folder for this n, so Folder only looks it up here.
        const double reference = BestOf(5, [&] { benchmark::DoNotOptimize(Reference(Folder(n))); });
        std::printf("files %6d  rows %5d  refill %8.2f ms  reference %8.2f ms  ratio %.2f\n", n, list.ItemCount(),
                    refill, reference, refill / reference);
    }
    benchmark::Shutdown();
    return 0;
}
