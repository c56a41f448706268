#include "codecs/file_bytes.h"
#include "codecs/jpeg_bitmap_memory.h"
#include "codecs/picture_budget.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Reads size bytes into out from offset; fewer at the end of the file. -1
// for a read error.
ssize_t ReadFull(int fd, uint8_t* out, size_t size, size_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// How many bytes from the start the file holds as expected does: a chunk at a
// time through a small buffer, so no second copy of a large file is made.
size_t MatchingBytes(int fd, const uint8_t* expected, size_t size)
{
    constexpr size_t kChunk = size_t(256) << 10;
    std::vector<uint8_t> chunk(std::min(kChunk, size));
    size_t matched = 0;
    while (matched < size) {
        const ssize_t n = ReadFull(fd, chunk.data(), std::min(chunk.size(), size - matched), matched);
        if (n <= 0) break;
        const auto end = chunk.begin() + n;
        const auto differs = std::mismatch(chunk.begin(), end, expected + matched).first;
        matched += size_t(differs - chunk.begin());
        if (differs != end) break;
    }
    return matched;
}

} // namespace

FileBytes::FileBytes(const QString& path, uint64_t most, const Stopping& stopping)
{
    Read(path, most, nullptr, 0, stopping);
}

FileBytes::FileBytes(const QString& path, const std::shared_ptr<uint8_t>& expected, size_t size)
{
    Read(path, UINT64_MAX, expected, size, {});
}

void FileBytes::Read(const QString& path, uint64_t most, const std::shared_ptr<uint8_t>& expected, size_t expectedSize,
                     const Stopping& stopping)
{
    // The name's own bytes, which need not be UTF-8.
    const QByteArray native = FileSystem::EncodeName(path);
    Fd f;
    // Non-blocking so that a FIFO put in a picture's place cannot hang the open.
    f.fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    const int err = f.fd < 0 || ::fstat(f.fd, &st) != 0 ? errno : 0;
    if (err || !S_ISREG(st.st_mode) || st.st_size < 0) {
        EFOpenError e(QStringLiteral("Cannot open file %1").arg(FileSystem::DisplayName(path)));
        e.Path = path;
        e.Cause = err                   ? QString::fromLocal8Bit(std::strerror(err))
                  : S_ISDIR(st.st_mode) ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                        : QStringLiteral("not a regular file");
        throw e;
    }
    const uint64_t size = std::min(uint64_t(st.st_size), most);
    if (size == 0) return;
    if (!picture_budget::Fits(size))
        throw EOutOfMemory(QStringLiteral("Not enough memory to hold a file of %1 bytes").arg(size));
    const size_t matched = expected && expectedSize == size ? MatchingBytes(f.fd, expected.get(), size_t(size)) : 0;
    if (matched == size) {
        data_ = expected;
        size_ = size_t(size);
        return;
    }
    if (!(data_ = jpeg_memory::AllocateBytes(size_t(size))))
        throw EOutOfMemory(QStringLiteral("Not enough memory to hold a file of %1 bytes").arg(size));
    // What matched need not be read again.
    if (matched) std::memcpy(data_.get(), expected.get(), matched);
    size_ = matched;

    // Up to the size the file had when it was opened: one that grows meanwhile
    // is read as it was, one that shrinks ends early. A slice at a time, so
    // that a read nobody wants any more ends soon, even a starved one.
    constexpr size_t kSlice = size_t(1) << 20;
    while (size_ < size) {
        if (StopAsked(stopping)) throw EAbort(QString());
        const ssize_t n = ReadFull(f.fd, data_.get() + size_, std::min<size_t>(kSlice, size_t(size) - size_), size_);
        if (n < 0) {
            EReadError e(SStreamRead);
            e.Path = path;
            e.Cause = QString::fromLocal8Bit(std::strerror(errno));
            throw e;
        }
        if (n == 0) break;
        size_ += size_t(n);
    }
}
