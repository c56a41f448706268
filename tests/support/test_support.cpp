/*
 * Helpers shared by the tests: finding the corpus, temporary files, small pictures, and running a
 * program with its output captured. Child does the process work in two steps. Its constructor
 * spawns the program with a pipe each for output and errors, and Finish drains both pipes before
 * it reaps the process. The destructor ends what Finish did not reap and closes the pipes, and Run
 * joins these steps in one call.
 */
#include "tests/support/test_support.h"
#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {
// A variable that is set but empty counts as unset. cleanPath also resolves any ".." in the path,
// so the message in MissingCorpus shows a plain folder.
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
    // dir_ is destroyed after this body and would otherwise try the removal again. The error_code
    // overload reports a failure without throwing, which a destructor must not do.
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

Child::Child(const QString& program, const QStringList& args)
{
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Close-on-exec, so that a second child holds no end of the first's pipes.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    // argv points into these arrays, so owned is filled first and stays alive until the spawn has
    // returned.
    QList<QByteArray> owned{QFile::encodeName(program)};
    for (const QString& a : args) owned << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 1 and 2 stay open in
    // the program while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent gives up its write ends next, even after a failed spawn: while one stayed open,
    // Finish would never read an end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawnp returns its error number. pid_ then stays -1, which Finish reports as exit code
    // -1.
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return;
    }
    pid_ = pid;
    out_ = out[0];
    err_ = err[0];
}

Child::~Child()
{
    // Still positive only if Finish has not reaped the child. The wait after the kill leaves no
    // zombie behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

ProcessResult Child::Finish(int timeoutMs)
{
    ProcessResult r;
    if (pid_ <= 0) return r;
    const QDeadlineTimer deadline(timeoutMs);
    bool killed = false;
    // Both pipes are read as they fill, or a child that writes much to one
    // would wait for the other to be read.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    QByteArray* into[2] = {&r.out, &r.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (!killed && deadline.hasExpired()) {
            ::kill(pid_, SIGKILL);
            killed = true;
        }
        // With 2500 ms left and a silent child the waits are 1000, 1000 and 500. After the kill
        // there is no limit, as the pipes end once no process holds their write ends.
        const int wait = killed ? -1 : int(std::min<qint64>(deadline.remainingTime(), 1000));
        if (::poll(fds, 2, wait) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            // An end of file or a real error retires the slot, since poll skips negative
            // descriptors. Only this copy changes; the destructor still closes out_ and err_.
            if (got > 0) into[i]->append(buffer, got);
            else if (got == 0 || errno != EINTR) fds[i].fd = -1;
        }
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {}
    // The number may be reused once the child is reaped, so the destructor must not signal it.
    pid_ = -1;
    r.peakKb = usage.ru_maxrss;
    // Checked first, because a child killed at the deadline also shows up in status as ended by a
    // signal.
    if (killed) r.exitCode = -2;
    else r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    return r;
}

ProcessResult Run(const QString& program, const QStringList& args, int timeoutMs)
{
    return Child(program, args).Finish(timeoutMs);
}

void EnsureApplication()
{
    if (QCoreApplication::instance()) return;
    // QApplication keeps references to argc and argv, so they must live as long as it does. The
    // platform variable has to be set before it is constructed.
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
        // The mask drops alpha: 0xFF102030 becomes 0x102030.
        for (int x = 0; x < img.width(); ++x) rows.back().push_back(img.pixel(x, y) & 0xFFFFFF);
    }
    return rows;
}

} // namespace testing_support
