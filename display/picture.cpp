#include "display/picture.h"
#include "display/bitmap.h"
#include "display/icon.h"
#include "display/jpeg_image.h"
#include "display/metafile.h"
#include "platform/exceptions.h"
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

TFileFormatsList& TFileFormatsList::Instance()
{
    static TFileFormatsList list = [] {
        TFileFormatsList l;
        auto metafile = [] { return std::unique_ptr<TGraphic>(new TMetafile); };
        l.Add({"wmf", "Metafiles", metafile});
        l.Add({"emf", "Enhanced Metafiles", metafile});
        l.Add({"ico", "Icons", [] { return std::unique_ptr<TGraphic>(new TIcon); }});
        l.Add({"bmp", "Bitmaps", [] { return std::unique_ptr<TGraphic>(new TBitmap); }});
        auto jpeg = [] { return std::unique_ptr<TGraphic>(new TJPEGImage); };
        l.Add({"jpeg", "JPEG Image File", jpeg});
        l.Add({"jpg", "JPEG Image File", jpeg});
        return l;
    }();
    return list;
}

void TFileFormatsList::Add(TFileFormat format) { rows_.push_back(std::move(format)); }

const TFileFormat* TFileFormatsList::Find(const QString& lowerExtension) const
{
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
        if (it->Extension == lowerExtension) return &*it;
    return nullptr;
}

QString FileExtension(const QString& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    if (dot < 0 || dot < slash) return QString();
    return path.mid(dot + 1);
}

namespace {

// The file's bytes for the length of one load. Mapped rather than read so that a
// huge file costs address space, not memory, unless its type copies it.
class FileBytes {
public:
    explicit FileBytes(const QString& path)
    {
        const QByteArray native = path.toLocal8Bit();
        // Non-blocking so that a FIFO put in a picture's place cannot hang the open.
        fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st{};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            close();
            throw EFOpenError(QStringLiteral("Cannot open file %1").arg(path));
        }
        size_ = static_cast<size_t>(st.st_size);
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (p == MAP_FAILED) {
                close();
                throw EFOpenError(QStringLiteral("Cannot open file %1").arg(path));
            }
            data_ = static_cast<const uint8_t*>(p);
        }
    }
    ~FileBytes()
    {
        if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
        close();
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::span<const uint8_t> Span() const { return {data_, size_}; }

private:
    void close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace

void TPicture::LoadFromFile(const QString& path)
{
    const QString ext = FileExtension(path);
    const TFileFormat* format = TFileFormatsList::Instance().Find(ext.toLower());
    if (!format)
        throw EInvalidGraphic(QStringLiteral("Unknown picture file extension (.%1)").arg(ext));

    std::unique_ptr<TGraphic> graphic = format->Create();
    {
        FileBytes bytes(path);
        graphic->LoadFromData(bytes.Span());
    }
    SetGraphic(std::move(graphic));
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic)
{
    graphic_ = std::move(graphic);
    if (graphic_) {
        graphic_->OnChange = [this](TObject*) { Changed(); };
        graphic_->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw,
                                      const QRect& r, const QString& msg) {
            if (OnProgress) OnProgress(sender, stage, percent, redraw, r, msg);
        };
    }
    Changed();
}

void TPicture::Changed()
{
    if (OnChange) OnChange(this);
}
