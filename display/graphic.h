#pragma once
// The base of every picture type the picture container can hold.
#include "codecs/file_bytes.h"
#include "platform/types.h"
#include <QPainter>
#include <cstdint>
#include <span>

class TGraphic : public TObject {
public:
    ~TGraphic() override = default;

    // Reads the picture from the whole of data (a file from its first byte to its
    // end). Raises the type's exceptions; on a raise the object is discarded.
    virtual void LoadFromData(std::span<const uint8_t> data) = 0;
    // The same from a file read whole; a type that keeps the file's bytes takes
    // the buffer over rather than copying it.
    virtual void LoadFromFile(const FileBytes& bytes) { LoadFromData(bytes.Span()); }

    // The reported size; never decodes.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const = 0;

    // Draws into r (the image control passes a rectangle of the picture's own
    // size). May raise: damage found at the first drawing surfaces here.
    virtual void Draw(QPainter& painter, const QRect& r) = 0;
    // Whether the next Draw has long work to do first (a decode not made yet).
    virtual bool DrawIsCostly() const { return false; }

    bool PaletteModified = false;
    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    void Changed()
    {
        if (OnChange) OnChange(this);
    }
    void Progress(TProgressStage stage, uint8_t percent, bool redrawNow, const QRect& r)
    {
        if (OnProgress) OnProgress(this, stage, percent, redrawNow, r, QString());
    }
};
