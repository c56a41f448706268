#pragma once
// The picture container of an image control and the registry of picture types
// by file extension.
#include "display/graphic.h"
#include "display/jpeg_image.h"
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct TFileFormat {
    QString Extension; // lower case, without its dot
    QString Description;
    std::function<std::unique_ptr<TGraphic>()> Create;
};

class TFileFormatsList {
public:
    // The registry in force: wmf, emf, ico, bmp, then jpeg and jpg.
    static TFileFormatsList& Instance();
    void Add(TFileFormat format);
    // Searches from the last row to the first; nullptr when nothing matches.
    const TFileFormat* Find(const QString& lowerExtension) const;
    const std::vector<TFileFormat>& Rows() const { return rows_; }

private:
    std::vector<TFileFormat> rows_;
};

// The extension of path: the text after the last "." that follows the last
// separator, empty when there is none.
QString FileExtension(const QString& path);

// The registry's extension for the picture in path: its own extension when the
// registry knows it (any letter case), else the one its content's signature
// shows; empty when neither. Reads the file's first bytes only in the second
// case. Safe to use from any thread.
QString PictureTypeExtension(const QString& path);

// How a load picks the picture type.
enum class TTypeFrom {
    // The extension alone: the files the list shows.
    Extension,
    // A file whose extension the registry does not know goes by its content: a
    // file the user named.
    ExtensionOrContent,
};

// Why a file whose type goes by its content loads as none.
inline const char* const SNoPictureSignature = "Not a JPEG, bitmap, icon or metafile picture";

// Whatever loads pictures ahead of a container, as the container sees it: at
// a load, what was loaded ahead for that very file is taken, and anything else
// held is dropped.
class PictureAhead : public JpegClaim {
public:
    // Whether what is held may be for path (a JPEG picture's bytes decide at its drawing).
    virtual bool MayHold(const QString& path) = 0;
    // Drops whatever is held or under way.
    virtual void Stop() = 0;
    // The bitmap file path loaded ahead, when it is still the same file.
    virtual std::optional<QImage> TakeBitmap(const QString& path) = 0;
    // The bytes of the JPEG file held, for a load of it to share when the file still holds them.
    struct HeldBytes {
        std::shared_ptr<uint8_t> data;
        size_t size = 0;
    };
    virtual HeldBytes Bytes() = 0;
};

class TPicture : public TObject {
public:
    TPicture() = default;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TGraphic* Graphic() const { return graphic_.get(); }
    // Installs graphic (or nothing) in place of the one held, and notifies a change.
    void SetGraphic(std::unique_ptr<TGraphic> graphic);
    // Loads path as the type its extension names, or as from says. On any
    // raise the picture held before stays; the failure names path.
    void LoadFromFile(const QString& path, TTypeFrom from = TTypeFrom::Extension);
    // The file the picture held was loaded from; empty for one installed.
    const QString& FileName() const { return fileName_; }

    // Where loads look first; none: every load reads its file. ahead must
    // outlive the container.
    void SetAhead(PictureAhead* ahead) { ahead_ = ahead; }

    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    void Changed();
    void load(const QString& path, TTypeFrom from);
    void loadLookingAhead(TGraphic& graphic, const QString& path);
    std::unique_ptr<TGraphic> graphic_;
    QString fileName_;
    PictureAhead* ahead_ = nullptr;
};
