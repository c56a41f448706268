#include "display/file_bytes.h"
#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

FileBytes::FileBytes(const QString& path)
{
    // The name's own bytes, which need not be UTF-8.
    const QByteArray native = FileSystem::EncodeName(path);
    // Non-blocking so that a FIFO put in a picture's place cannot hang the open.
    fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        throw EFOpenError(QStringLiteral("Cannot open file %1").arg(FileSystem::DisplayName(path)));
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED) {
            close();
            throw EFOpenError(QStringLiteral("Cannot open file %1").arg(FileSystem::DisplayName(path)));
        }
        data_ = static_cast<const uint8_t*>(p);
    }
}

FileBytes::~FileBytes()
{
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
    close();
}

void FileBytes::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
