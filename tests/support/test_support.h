#pragma once
// Small helpers that keep tests short.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// The shared corpus of public test files, looked for in the folder that the
// environment variable ZORVANT_CORPUS names, else in ../shared/corpus beside
// the repository.
QString Corpus(const QString& relative = QString());
// Empty when the corpus is there; else the one line that says where it was
// looked for and how to point to it.
QString MissingCorpus();
// Whether the tests run under continuous integration (CI=true), where a
// missing corpus is a failure rather than a reason to skip.
bool UnderCI();
// The build folder (where zorvant and zorvant-dump are).
QString BuildDir();

// A temporary folder that removes itself.
class TempDir {
public:
    TempDir();
    ~TempDir();
    QString Path(const QString& name = QString()) const;
    // Writes bytes to name inside the folder and returns its full path.
    QString Write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
};

struct ProcessResult {
    int exitCode = -1;
    QByteArray out, err;
    // The child's peak resident memory.
    long peakKb = 0;
};
// A width x height picture of one colour, encoded as format ("BMP", "PNG", "JPG").
QByteArray SolidPicture(int width, int height, QColor colour, const char* format,
                        QImage::Format pixels = QImage::Format_RGB888);

// A program (looked for in PATH) started with no input, its output and errors
// read through pipes. Started with posix_spawn rather than QProcess: QProcess
// starts it with clone(), which ThreadSanitizer's interceptor does not survive.
class Child {
public:
    Child(const QString& program, const QStringList& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Waits until it ends, killed after timeoutMs (exit code -2; -3 when a
    // signal ended it, -1 when it never started).
    ProcessResult Finish(int timeoutMs = 60000);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

ProcessResult Run(const QString& program, const QStringList& args, int timeoutMs = 60000);

// Rows of the picture, top first, as 0xRRGGBB: compared whole, a mismatch
// prints where it is.
using Rows = std::vector<std::vector<QRgb>>;
Rows Pixels(const QImage& img);

// Ensures a QApplication exists (offscreen in tests).
void EnsureApplication();

} // namespace testing_support

// Failures show texts as text, not as their UTF-16 units.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '{' << l.join(", ").toStdString() << '}'; }

// Opens a test (or the part of one) that reads the corpus: without it the test
// is skipped with the line that says why, or fails under CI.
#define REQUIRE_CORPUS()                                                                                               \
    do {                                                                                                               \
        if (const QString missing_ = testing_support::MissingCorpus(); !missing_.isEmpty()) {                          \
            if (testing_support::UnderCI()) FAIL() << missing_.toStdString();                                          \
            GTEST_SKIP() << missing_.toStdString();                                                                    \
        }                                                                                                              \
    } while (false)
