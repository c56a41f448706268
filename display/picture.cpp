#include "display/picture.h"
#include "codecs/file_bytes.h"
#include "codecs/jpeg_bitmap_memory.h"
#include "codecs/picture_signature.h"
#include "display/bitmap.h"
#include "display/icon.h"
#include "display/jpeg_image.h"
#include "display/metafile.h"
#include "platform/exceptions.h"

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
// The format path's first bytes name; raises as a load would for a file that
// cannot be read.
const TFileFormat* FormatByContent(const QString& path)
{
    const FileBytes head(path, picture_signature::HeadSize);
    return TFileFormatsList::Instance().Find(picture_signature::Extension(head.Span()));
}
} // namespace

QString PictureTypeExtension(const QString& path)
{
    QString ext = FileExtension(path).toLower();
    if (TFileFormatsList::Instance().Find(ext)) return ext;
    try {
        if (const TFileFormat* format = FormatByContent(path)) return format->Extension;
    } catch (const Exception&) {
        // Unreadable: no type, and the load says why.
    }
    return QString();
}

void TPicture::LoadFromFile(const QString& path, TTypeFrom from)
{
    try {
        load(path, from);
    } catch (Exception& e) {
        AboutPath(e, path);
        throw;
    }
    fileName_ = path;
}

void TPicture::load(const QString& path, TTypeFrom from)
{
    const QString ext = FileExtension(path);
    const TFileFormat* format = TFileFormatsList::Instance().Find(ext.toLower());
    if (!format && from == TTypeFrom::ExtensionOrContent) {
        format = FormatByContent(path);
        if (!format) throw EInvalidGraphic(SNoPictureSignature);
    }
    if (!format) throw EInvalidGraphic(QStringLiteral("Unknown picture file extension (.%1)").arg(ext));

    std::unique_ptr<TGraphic> graphic = format->Create();
    const bool jpeg = dynamic_cast<TJPEGImage*>(graphic.get());
    if (ahead_) loadLookingAhead(*graphic, path);
    else graphic->LoadFromFile(FileBytes(path));
    SetGraphic(std::move(graphic));
    // The bitmap block a JPEG shown before left for the next one would only be
    // held while no JPEG is shown.
    if (!jpeg) jpeg_memory::ReleaseBitmapBlock();
}

void TPicture::loadLookingAhead(TGraphic& graphic, const QString& path)
{
    auto* bitmap = dynamic_cast<TBitmap*>(&graphic);
    auto* jpeg = dynamic_cast<TJPEGImage*>(&graphic);
    // Another picture: what was loaded ahead is not needed. A bitmap's take
    // below tells for itself.
    if (!bitmap && (!jpeg || !ahead_->MayHold(path))) ahead_->Stop();
    // The same file as read ahead: a deleted, replaced, rewritten or no longer
    // readable one differs in inode, size or times, and loads as always.
    std::optional<QImage> taken = bitmap ? ahead_->TakeBitmap(path) : std::nullopt;
    if (taken) {
        bitmap->SetImage(std::move(*taken));
    } else {
        // A JPEG read ahead shares its bytes where the file still holds them.
        const PictureAhead::HeldBytes held = jpeg ? ahead_->Bytes() : PictureAhead::HeldBytes{};
        FileBytes bytes(path, held.data, held.size);
        graphic.LoadFromFile(bytes);
    }
    // Its decode made ahead, if any, is claimed at its first drawing.
    if (jpeg) jpeg->SetClaim(ahead_);
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic)
{
    graphic_ = std::move(graphic);
    fileName_.clear();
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
