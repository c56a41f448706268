// Decoded pixels against djpeg, the reference decoder of the same library, with
// the options that match each viewer setting.
#include "display/jpeg_image.h"
#include "display/picture.h"
#include "platform/exceptions.h"
#include "tests/jpeg_support.h"
#include <QDirIterator>
#include <QPainter>
#include <gtest/gtest.h>
#include <memory>

using namespace testing_support;
using namespace jpeg_test;

namespace {

// Loads file into picture with o's settings, as the option handler sets them;
// null when it is no JPEG picture.
TJPEGImage* Load(TPicture& picture, const QString& file, const DecodeOptions& o)
{
    picture.LoadFromFile(file);
    auto* jpeg = dynamic_cast<TJPEGImage*>(picture.Graphic());
    if (!jpeg) return nullptr;
    jpeg->SetPixelFormat(o.eightBit ? JpegPixelFormat::Bits8 : JpegPixelFormat::Bits24);
    jpeg->SetScale(JpegScale(std::log2(o.scale)));
    jpeg->SetGrayscale(o.gray);
    jpeg->SetPerformance(o.speed ? JpegPerformance::Speed : JpegPerformance::Quality);
    jpeg->SetProgressiveDisplay(o.progressive);
    return jpeg;
}

// What the image control paints for file with o: the picture drawn at its
// reported size on a black RGB32 canvas.
QImage Paint(const QString& file, const DecodeOptions& o)
{
    TPicture picture;
    TJPEGImage* jpeg = Load(picture, file, o);
    if (!jpeg) return QImage();
    QImage canvas(std::max(1, jpeg->Width()), std::max(1, jpeg->Height()), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    jpeg->Draw(p, QRect(0, 0, jpeg->Width(), jpeg->Height()));
    return canvas;
}

QStringList CorpusJpegs()
{
    QStringList files;
    QDirIterator it(Corpus("jpeg"), {"*.jpg", "*.jpeg"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    return files;
}

// Pictures made with cjpeg, one for each way of encoding the viewer must read.
class MadeFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        const QString big = dir_->Write("big.ppm", MakePpm(227, 149));
        const QString tall = dir_->Write("line.ppm", MakePpm(37, 1));
        const QString dot = dir_->Write("dot.ppm", MakePpm(1, 1));
        const QString narrow = dir_->Write("narrow.ppm", MakePpm(1, 45));
        struct Row {
            const char* name;
            const QString* source;
            QStringList args;
        } rows[] = {
            {"baseline", &big, {"-quality", "85"}},
            {"progressive", &big, {"-progressive"}},
            {"gray", &big, {"-grayscale"}},
            {"s420", &big, {"-sample", "2x2"}},
            {"s422", &big, {"-sample", "2x1"}},
            {"s444", &big, {"-sample", "1x1"}},
            {"restart", &big, {"-restart", "1"}},
            {"arithmetic", &big, {"-arithmetic"}},
            {"arith_progressive", &big, {"-arithmetic", "-progressive"}},
            {"one_row", &tall, {}},
            {"one_pixel", &dot, {"-progressive"}},
            {"one_column", &narrow, {"-sample", "2x2"}},
        };
        for (const Row& r : rows) {
            const QString out = dir_->Path(QString(r.name) + ".jpg");
            ASSERT_TRUE(Cjpeg(*r.source, r.args, out)) << r.name;
            files_ << out;
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
        files_.clear();
    }
    static TempDir* dir_;
    static QStringList files_;
};
TempDir* MadeFiles::dir_ = nullptr;
QStringList MadeFiles::files_;

struct DumpJob {
    QString file;
    DecodeOptions options;
    QString png;
    int exitCode = -1;
    QByteArray out;
};

// Runs zorvant-dump for every job, two at a time (the machine has two cores).
void RunDumps(std::vector<DumpJob>& jobs)
{
    const QString dump = BuildDir() + "/zorvant-dump";
    std::vector<std::pair<std::unique_ptr<testing_support::Child>, DumpJob*>> running;
    auto finishOne = [&] {
        auto& [child, job] = running.front();
        const testing_support::ProcessResult r = child->Finish(120000);
        job->exitCode = r.exitCode;
        job->out = r.out;
        running.erase(running.begin());
    };
    for (DumpJob& job : jobs) {
        if (running.size() >= 2) finishOne();
        running.emplace_back(
            std::make_unique<testing_support::Child>(dump, DumpArgs(job.options) + QStringList{job.file, job.png}),
            &job);
    }
    while (!running.empty()) finishOne();
}

} // namespace

// Every corpus file that djpeg decodes comes out the same at 1:1; every file it
// refuses is refused with an exception, never a crash.
TEST(JpegCorpus, OneToOneMatchesDjpegOrRaises)
{
    REQUIRE_CORPUS();
    EnsureApplication();
    TempDir tmp;
    int compared = 0;
    for (const QString& file : CorpusJpegs()) {
        SCOPED_TRACE(file.toStdString());
        const DecodeOptions o;
        const int components = Components(file);
        const QImage want = Djpeg(file, DjpegArgs(o, components), tmp.Path("ref.pnm"));
        if (want.isNull()) {
            EXPECT_THROW(Paint(file, o), Exception);
            continue;
        }
        QImage got;
        ASSERT_NO_THROW(got = Paint(file, o));
        EXPECT_EQ(FirstDifference(got, want), QString());
        ++compared;
    }
    EXPECT_GT(compared, 200);
}

// The dump tool, with each viewer setting, on files of every encoding.
TEST_F(MadeFiles, DumpMatchesDjpegAtEverySetting)
{
    REQUIRE_CORPUS();
    std::vector<DecodeOptions> modes;
    for (int scale : {1, 2, 4, 8}) modes.push_back({.scale = scale});
    modes.push_back({.gray = true});
    modes.push_back({.eightBit = true});
    modes.push_back({.eightBit = true, .speed = true});
    modes.push_back({.scale = 2, .gray = true, .speed = true});
    modes.push_back({.speed = true});
    // Buffered-image display ends with the same last pass as a plain decode.
    modes.push_back({.progressive = true});
    modes.push_back({.eightBit = true, .progressive = true});
    modes.push_back({.scale = 4, .eightBit = true, .speed = true, .progressive = true});

    // Every setting on the main kinds of file; the others at 1:1 and one more.
    const std::vector<DecodeOptions> grayModes{{}, {.scale = 4}, {.speed = true}};
    const std::vector<DecodeOptions> fewModes{{}, {.scale = 8, .eightBit = true}};
    std::vector<std::pair<QString, const std::vector<DecodeOptions>*>> plan;
    for (const char* name : {"baseline.jpg", "progressive.jpg"}) plan.emplace_back(dir_->Path(name), &modes);
    plan.emplace_back(dir_->Path("gray.jpg"), &grayModes);
    for (const QString& file : files_)
        if (!file.endsWith("/baseline.jpg") && !file.endsWith("/progressive.jpg") && !file.endsWith("/gray.jpg"))
            plan.emplace_back(file, &fewModes);
    for (const char* name : {"libjpeg-turbo/testimgari.jpg", "pillow/truncated_jpeg.jpg"})
        plan.emplace_back(Corpus(QStringLiteral("jpeg/") + name), &fewModes);
    // djpeg quantises no four-component output: colour only.
    const std::vector<DecodeOptions> cmykModes{{}, {.scale = 8}};
    plan.emplace_back(Corpus("jpeg/pillow/pil_sample_cmyk.jpg"), &cmykModes);

    std::vector<DumpJob> jobs;
    TempDir out;
    for (const auto& [file, fileModes] : plan)
        for (const DecodeOptions& o : *fileModes)
            jobs.push_back({file, o, out.Path(QStringLiteral("%1.png").arg(jobs.size())), -1, {}});
    RunDumps(jobs);

    for (const DumpJob& job : jobs) {
        SCOPED_TRACE((job.file + " " + Describe(job.options)).toStdString());
        const QImage want = Djpeg(job.file, DjpegArgs(job.options, Components(job.file)), out.Path("ref.pnm"));
        ASSERT_FALSE(want.isNull());
        ASSERT_EQ(job.exitCode, 0) << job.out.constData();
        EXPECT_EQ(FirstDifference(QImage(job.png), want), QString());
    }
}

// Quantised output keeps to the palette size asked of libjpeg, and gray output
// holds gray entries only.
TEST_F(MadeFiles, EightBitBitmapsHoldAtMost236Colours)
{
    EnsureApplication();
    struct Row {
        const char* file;
        DecodeOptions o;
        bool gray;
    } rows[] = {
        {"baseline.jpg", {.eightBit = true}, false},
        {"baseline.jpg", {.eightBit = true, .speed = true}, false},
        {"baseline.jpg", {.gray = true}, true},
        {"gray.jpg", {}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " " + Describe(r.o).toStdString());
        TPicture picture;
        picture.LoadFromFile(dir_->Path(r.file));
        auto* jpeg = dynamic_cast<TJPEGImage*>(picture.Graphic());
        ASSERT_NE(jpeg, nullptr);
        jpeg->SetPixelFormat(r.o.eightBit ? JpegPixelFormat::Bits8 : JpegPixelFormat::Bits24);
        jpeg->SetGrayscale(r.o.gray);
        jpeg->SetPerformance(r.o.speed ? JpegPerformance::Speed : JpegPerformance::Quality);
        QImage canvas(jpeg->Width(), jpeg->Height(), QImage::Format_RGB32);
        QPainter p(&canvas);
        jpeg->Draw(p, canvas.rect());
        const QImage& bitmap = jpeg->Bitmap();
        ASSERT_EQ(bitmap.format(), QImage::Format_Indexed8);
        EXPECT_LE(bitmap.colorCount(), 236);
        EXPECT_GT(bitmap.colorCount(), 16);
        if (r.gray) {
            for (QRgb c : bitmap.colorTable()) EXPECT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c));
        }
    }
}

// The dump tool draws what the image control draws, whatever the picture's size.
TEST(Dump, AnEmptyFileEndsAsTheViewerShowsIt)
{
    TempDir dir;
    struct Row {
        const char* name;
        int exitCode;
        QString out;
    } rows[] = {
        {"zero.jpg", 1, "EJPEG: " + JpegError(JERR_INPUT_EMPTY)},
        {"zero.bmp", 2, "empty"},
    };
    for (const Row& r : rows) {
        const auto result = testing_support::Run(BuildDir() + "/zorvant-dump", {dir.Write(r.name, QByteArray())});
        EXPECT_EQ(result.exitCode, r.exitCode) << r.name;
        EXPECT_EQ(QString(result.out).trimmed(), r.out) << r.name;
    }
}

namespace {

// The decoded bitmap of file with o, as the picture holds it.
QImage Decoded(const QString& file, const DecodeOptions& o)
{
    TPicture picture;
    TJPEGImage* jpeg = Load(picture, file, o);
    if (!jpeg) return QImage();
    jpeg->DecodeNow();
    return jpeg->Bitmap();
}

// The largest difference of any channel between the averages of 4 x 4 blocks:
// dithering moves single pixels, never the colour of an area.
int LargestBlockDifference(const QImage& got, const QImage& want)
{
    const QImage a = got.convertToFormat(QImage::Format_RGB32), b = want.convertToFormat(QImage::Format_RGB32);
    int largest = 0;
    for (int by = 0; by + 4 <= a.height(); by += 4)
        for (int bx = 0; bx + 4 <= a.width(); bx += 4) {
            int sum[2][3] = {};
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x)
                    for (int i = 0; i < 2; ++i) {
                        const QRgb c = (i ? b : a).pixel(x, y);
                        sum[i][0] += qRed(c);
                        sum[i][1] += qGreen(c);
                        sum[i][2] += qBlue(c);
                    }
            for (int ch = 0; ch < 3; ++ch) largest = std::max(largest, std::abs(sum[0][ch] - sum[1][ch]) / 16);
        }
    return largest;
}

} // namespace

// Four-component files keep their colours and follow the gray and 8-bit
// settings as other files do. djpeg gives the colours: it turns CMYK into RGB,
// but grays and quantises no four-component output.
TEST(JpegCmyk, FollowsTheGrayAndEightBitSettings)
{
    REQUIRE_CORPUS();
    EnsureApplication();
    TempDir tmp;
    struct Row {
        const char* name;
        DecodeOptions o;
    } rows[] = {
        {"24 bit", {}},
        {"8 bit", {.eightBit = true}},
        {"8 bit, speed", {.eightBit = true, .speed = true}},
        {"8 bit, progressive display", {.eightBit = true, .progressive = true}},
        {"gray", {.gray = true}},
        {"gray and 8 bit", {.gray = true, .eightBit = true}},
        {"gray at 1:2, speed", {.scale = 2, .gray = true, .speed = true}},
    };
    // A sequential and a progressive file.
    for (const char* name : {"pillow/pil_sample_cmyk.jpg", "jpegsuite/progressive_huffman/32x32x8_cmyk.jpg"}) {
        const QString file = Corpus(QStringLiteral("jpeg/") + name);
        ASSERT_EQ(Components(file), 4) << name;
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(name) + ", " + r.name);
            const QImage want = Djpeg(file, DjpegArgs({.scale = r.o.scale}, 4), tmp.Path("ref.pnm"));
            ASSERT_FALSE(want.isNull());
            const QImage got = Decoded(file, r.o);
            ASSERT_EQ(got.size(), want.size());
            if (!r.o.gray && !r.o.eightBit) {
                EXPECT_EQ(got.format(), QImage::Format_BGR888);
                EXPECT_EQ(FirstDifference(got, want), QString());
                continue;
            }
            ASSERT_EQ(got.format(), QImage::Format_Indexed8);
            EXPECT_LE(got.colorCount(), 236);
            if (!r.o.gray) {
                EXPECT_LE(LargestBlockDifference(got, want), 16);
                continue;
            }
            int largest = 0;
            for (QRgb c : got.colorTable()) EXPECT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c));
            for (int y = 0; y < got.height(); ++y)
                for (int x = 0; x < got.width(); ++x) {
                    const QRgb c = want.pixel(x, y);
                    const double luma = 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
                    largest = std::max(largest, int(std::lround(std::abs(qRed(got.pixel(x, y)) - luma))));
                }
            EXPECT_LE(largest, 1);
        }
    }
}
