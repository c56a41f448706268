#include "tests/support/test_support.h"
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <filesystem>

namespace testing_support {

namespace {
QString CorpusRoot()
{
    const QString named = qEnvironmentVariable("ZORVANT_CORPUS");
    return QDir::cleanPath(named.isEmpty() ? QStringLiteral(ZORVANT_DEFAULT_CORPUS) : named);
}
} // namespace

QString Corpus(const QString& relative)
{
    const QString root = CorpusRoot();
    return relative.isEmpty() ? root : root + "/" + relative;
}

QString MissingCorpus()
{
    const QString root = CorpusRoot();
    if (QFileInfo(root).isDir()) return QString();
    return QStringLiteral("test corpus not found at %1; set ZORVANT_CORPUS to its folder").arg(root);
}

bool UnderCI() { return qEnvironmentVariable("CI") == QLatin1String("true"); }

QString BuildDir() { return QStringLiteral(ZORVANT_BUILD_DIR); }

TempDir::TempDir() {}

// QTemporaryDir cannot name what is not UTF-8 inside it; the bytes can.
TempDir::~TempDir()
{
    dir_.setAutoRemove(false);
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(dir_.path()).toStdString(), ignored);
}

QString TempDir::Path(const QString& name) const { return name.isEmpty() ? dir_.path() : dir_.path() + "/" + name; }

QString TempDir::Write(const QString& name, const QByteArray& bytes) const
{
    const QString path = Path(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
}

QByteArray SolidPicture(int width, int height, QColor colour, const char* format, QImage::Format pixels)
{
    QImage img(width, height, pixels);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes;
}

ProcessResult Run(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.exitCode = -2;
    } else {
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void EnsureApplication()
{
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "zorvant-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

Rows Pixels(const QImage& img)
{
    Rows rows;
    for (int y = 0; y < img.height(); ++y) {
        rows.emplace_back();
        for (int x = 0; x < img.width(); ++x) rows.back().push_back(img.pixel(x, y) & 0xFFFFFF);
    }
    return rows;
}

} // namespace testing_support
