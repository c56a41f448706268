#include "codecs/file_bytes.h"
#include "codecs/jpeg_bitmap_memory.h"
#include "codecs/picture_budget.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

FileBytes::FileBytes(const QString& path, uint64_t most)
{
    // The name's own bytes, which need not be UTF-8.
    const QByteArray native = FileSystem::EncodeName(path);
    Fd f;
    // Non-blocking so that a FIFO put in a picture's place cannot hang the open.
    f.fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        throw EFOpenError(QStringLiteral("Cannot open file %1").arg(FileSystem::DisplayName(path)));
    const uint64_t size = std::min(uint64_t(st.st_size), most);
    if (size == 0) return;
    if (!picture_budget::Fits(size) || !(data_ = jpeg_memory::AllocateBytes(size_t(size))))
        throw EOutOfMemory(QStringLiteral("Not enough memory to hold a file of %1 bytes").arg(size));

    // Up to the size the file had when it was opened: one that grows meanwhile
    // is read as it was, one that shrinks ends early.
    uint8_t* out = data_.get();
    while (size_ < size) {
        const ssize_t n = ::pread(f.fd, out + size_, size_t(size - size_), off_t(size_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError(SStreamRead);
        if (n == 0) break;
        size_ += size_t(n);
    }
}
