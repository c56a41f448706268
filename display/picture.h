#pragma once
// The picture container of an image control and the registry of picture types
// by file extension.
#include "display/graphic.h"
#include <QString>
#include <functional>
#include <memory>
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

    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    void Changed();
    void load(const QString& path, TTypeFrom from);
    std::unique_ptr<TGraphic> graphic_;
    QString fileName_;
};
