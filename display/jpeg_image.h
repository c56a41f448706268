#pragma once
// A JPEG file: its bytes and header at load, decoded at its first drawing with
// its settings.
#include "codecs/jpeg_settings.h"
#include "display/graphic.h"
#include <QByteArray>
#include <QImage>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class JpegSession;
class JpegClaim;

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;
    void LoadFromData(std::span<const uint8_t> data) override;
    void LoadFromFile(const FileBytes& bytes) override;
    // The decoded bitmap's size once there is one; before that the header's size,
    // or at a scale the size libjpeg computes from the header. Never decodes.
    int Width() const override;
    int Height() const override;
    bool Empty() const override { return false; }
    // Decodes first when no bitmap is held; decoding failures surface here, once.
    // A decode of the same bytes and settings made ahead is taken over.
    void Draw(QPainter& painter, const QRect& r) override;
    // No bitmap yet, and no decode of it finished ahead.
    bool DrawIsCostly() const override;
    // Where a decode of this picture made ahead may be claimed at its first
    // drawing; none: it decodes alone. claim must outlive the picture.
    void SetClaim(JpegClaim* claim) { claim_ = claim; }
    // Decodes here and now when no bitmap is held, never taking one over;
    // stopping, asked as rows are decoded, may end the decode as EAbort would.
    // yielding, asked before each row, may leave the decode between rows: false
    // then, and the picture holds it for TakeOver.
    bool DecodeNow(const std::function<bool()>& stopping = {}, const std::function<bool()>& yielding = {});
    // Goes on here with the decode that other left between rows, from its next
    // row, raising this picture's own starting, running and ending events as a
    // decode of its own would. other must hold the same bytes and settings.
    void TakeOver(TJPEGImage& other);
    // At most this many bands for the rows of its next decode; 0: one per core.
    void SetBands(int bands) { bands_ = bands; }
    // The file's bytes as loaded.
    std::span<const uint8_t> Data() const;
    // Their buffer, for another picture of the same bytes to share.
    std::shared_ptr<uint8_t> DataBuffer() const { return data_; }
    JpegSettings Settings() const;

    // Settings; a setter given the value already held does nothing.
    JpegScale Scale() const { return settings_.scale; }
    void SetScale(JpegScale v);
    JpegPixelFormat PixelFormat() const { return settings_.pixelFormat; }
    void SetPixelFormat(JpegPixelFormat v);
    bool Grayscale() const { return settings_.grayscale; }
    void SetGrayscale(bool v);
    JpegPerformance Performance() const { return settings_.performance; }
    void SetPerformance(JpegPerformance v);
    bool ProgressiveDisplay() const { return settings_.progressiveDisplay; }
    // Takes effect at the next decode; the bitmap held stays.
    void SetProgressiveDisplay(bool v) { settings_.progressiveDisplay = v; }
    bool BlockSmoothing() const { return settings_.blockSmoothing; }
    bool ProgressiveEncoding() const { return progressiveEncoding_; }
    // Every setting but BlockSmoothing, through the setters above.
    void SetSettings(const JpegSettings& s);

    void SetWidth(int);
    void SetHeight(int);

    // The decoded bitmap, null until the first drawing (and after a failure
    // before any row).
    const QImage& Bitmap() const { return bitmap_; }
    bool HasBitmap() const { return hasBitmap_; }

    // The default of PixelFormat for new pictures, fixed once at start-up.
    static void SetDefaultPixelFormat(JpegPixelFormat v);

private:
    struct FinalPass;
    struct Decoding;
    class ProgressRelay;
    void ReadHeaderFacts();
    void DropBitmap(bool paletteChanged);
    bool TakeReadAhead();
    FinalPass Configure(JpegSession& session) const;
    void Decode(bool mayTakeOver, const std::function<bool()>& stopping = {},
                const std::function<bool()>& yielding = {});
    void Resume(bool fresh, const std::function<bool()>& stopping, const std::function<bool()>& yielding);
    void BeginDecode(Decoding& d);
    bool DecodeRows(Decoding& d);
    void EndDecode(const std::exception_ptr& failure, bool stopped);
    void TakePalette(JpegSession& session, bool grayLevels);
    QSize OutputSize() const;

    std::shared_ptr<uint8_t> data_;
    size_t dataSize_ = 0;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    JpegSettings settings_;
    mutable bool progressiveEncoding_ = false;
    bool hasBitmap_ = false;
    int bands_ = 0;
    QImage bitmap_;
    // The header is read again for the size at a scale; once per scale is enough.
    mutable QSize scaledSize_;
    mutable std::optional<JpegScale> scaledSizeFor_;
    // The decode under way, or left between rows.
    std::unique_ptr<Decoding> decoding_;
    JpegClaim* claim_ = nullptr;
};

// A decode made ahead, handed over: finished (the bitmap as the decode left
// it, and its failure if any), or left between rows for the taker to go on with.
struct JpegAheadResult {
    QImage bitmap;
    bool paletteModified = false;
    // Whether the decode got as far as its starting notification.
    bool started = false;
    std::exception_ptr failure;
    // The picture holding the decode under way (see TJPEGImage::TakeOver).
    std::unique_ptr<TJPEGImage> unfinished;
};

// Whatever decodes pictures ahead of their first drawing, as a picture sees it.
class JpegClaim {
public:
    virtual ~JpegClaim() = default;
    // Whether Take(data, settings) would hand a finished decode over at once.
    virtual bool Ready(std::span<const uint8_t> data, const JpegSettings& settings) const = 0;
    // The decode made from exactly data with settings, if any; nothing of it
    // has reached anyone yet.
    virtual std::optional<JpegAheadResult> Take(std::span<const uint8_t> data, const JpegSettings& settings) = 0;
};
