#include "display/jpeg_image.h"
#include "codecs/jpeg_bitmap_memory.h"
#include "codecs/jpeg_session.h"
#include "codecs/picture_budget.h"
#include "display/jpeg_prefetch.h"
#include "platform/exceptions.h"
#include <atomic>
#include <cstring>

namespace {

// Read by the start-up prefetch's thread too.
std::atomic<JpegPixelFormat> g_defaultPixelFormat = JpegPixelFormat::Bits24;
constexpr int kPaletteColors = 236;

} // namespace

// The quality values of the last output pass; the earlier passes of a
// progressive display always take the fast ones.
struct TJPEGImage::FinalPass {
    J_DCT_METHOD dctMethod = JDCT_ISLOW;
    boolean twoPassQuantize = TRUE;
    J_DITHER_MODE ditherMode = JDITHER_FS;
    bool buffered = false;
    JpegSession::Rows rows = JpegSession::Rows::AsGiven;
};

// Passes libjpeg's running reports on as the picture's progress events.
class TJPEGImage::ProgressRelay : public IJpegProgressSink {
public:
    ProgressRelay(TJPEGImage& picture, const std::function<bool()>& stopping) : picture_(picture), stopping_(stopping)
    {
    }
    void Running(uint8_t percent, bool redrawNow, int left, int top, int right, int bottom) override
    {
        picture_.Progress(TProgressStage::psRunning, percent, redrawNow,
                          QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    }
    bool Stopping() override { return stopping_ && stopping_(); }

private:
    TJPEGImage& picture_;
    const std::function<bool()>& stopping_;
};

void TJPEGImage::SetDefaultPixelFormat(JpegPixelFormat v) { g_defaultPixelFormat = v; }

TJPEGImage::TJPEGImage() { settings_.pixelFormat = g_defaultPixelFormat; }

std::span<const uint8_t> TJPEGImage::Data() const { return {data_.get(), dataSize_}; }

JpegSettings TJPEGImage::Settings() const { return settings_; }

void TJPEGImage::LoadFromData(std::span<const uint8_t> data)
{
    if (!data.empty()) {
        data_ = picture_budget::Fits(data.size()) ? jpeg_memory::AllocateBytes(data.size()) : nullptr;
        if (!data_) throw EOutOfMemory(QStringLiteral("Not enough memory to hold a file of %1 bytes").arg(data.size()));
        std::memcpy(data_.get(), data.data(), data.size());
        dataSize_ = data.size();
    }
    ReadHeaderFacts();
}

void TJPEGImage::LoadFromFile(const FileBytes& bytes)
{
    dataSize_ = bytes.Span().size();
    if (dataSize_ != 0) data_ = bytes.Share();
    ReadHeaderFacts();
}

void TJPEGImage::ReadHeaderFacts()
{
    if (dataSize_ != 0) {
        JpegSession session(Data());
        session.ReadHeader();
        imageWidth_ = int(session.Info().image_width);
        imageHeight_ = int(session.Info().image_height);
        progressiveEncoding_ = session.HasMultipleScans();
    }
    PaletteModified = true;
    Changed();
}

int TJPEGImage::Width() const
{
    if (hasBitmap_) return bitmap_.width();
    return settings_.scale == JpegScale::Full ? imageWidth_ : OutputSize().width();
}

int TJPEGImage::Height() const
{
    if (hasBitmap_) return bitmap_.height();
    return settings_.scale == JpegScale::Full ? imageHeight_ : OutputSize().height();
}

QSize TJPEGImage::OutputSize() const
{
    if (scaledSizeFor_ == settings_.scale) return scaledSize_;
    QSize size;
    if (dataSize_ != 0) {
        try {
            JpegSession session(Data());
            Configure(session);
            session.DropProgress();
            session.CalcOutputDimensions();
            progressiveEncoding_ = session.HasMultipleScans();
            size = QSize(int(session.Info().output_width), int(session.Info().output_height));
        } catch (const Exception&) {
            // The header was read at load; only exhausted memory gets here.
        }
    }
    scaledSize_ = size;
    scaledSizeFor_ = settings_.scale;
    return size;
}

TJPEGImage::FinalPass TJPEGImage::Configure(JpegSession& session) const
{
    session.ReadHeader();
    jpeg_decompress_struct& info = session.Info();
    FinalPass final;
    info.scale_num = 1;
    info.scale_denom = 1u << unsigned(settings_.scale);
    info.do_block_smoothing = settings_.blockSmoothing;

    if (info.num_components == 4) {
        // CMYK and YCCK come out as CMYK, which libjpeg can neither gray nor
        // quantise in two passes: colour and gray are made from each row here,
        // a palette by libjpeg's one-pass quantiser, in CMYK.
        info.out_color_space = JCS_CMYK;
        if (settings_.grayscale) {
            final.rows = JpegSession::Rows::CmykToGray;
        } else if (settings_.pixelFormat == JpegPixelFormat::Bits8) {
            info.quantize_colors = TRUE;
            info.desired_number_of_colors = kPaletteColors;
            info.two_pass_quantize = FALSE;
        } else {
            final.rows = JpegSession::Rows::CmykToBgrx;
        }
    } else {
        if (settings_.grayscale) info.out_color_space = JCS_GRAYSCALE;
        if (settings_.pixelFormat == JpegPixelFormat::Bits8 || info.out_color_space == JCS_GRAYSCALE) {
            info.quantize_colors = TRUE;
            info.desired_number_of_colors = kPaletteColors;
        } else if (info.out_color_space == JCS_RGB) {
            // The bitmap's own pixel order, so rows land in it as they come.
            info.out_color_space = JCS_EXT_BGRX;
        }
    }
    if (settings_.performance == JpegPerformance::Speed) {
        info.dct_method = JDCT_IFAST;
        info.two_pass_quantize = FALSE;
        info.dither_mode = JDITHER_ORDERED;
    }
    final.dctMethod = info.dct_method;
    final.twoPassQuantize = info.two_pass_quantize;
    final.ditherMode = info.dither_mode;
    if (settings_.progressiveDisplay && session.HasMultipleScans()) {
        info.enable_2pass_quant = info.two_pass_quantize;
        info.dct_method = JDCT_IFAST;
        info.two_pass_quantize = FALSE;
        info.dither_mode = JDITHER_ORDERED;
        info.buffered_image = TRUE;
        final.buffered = true;
    }
    return final;
}

void TJPEGImage::Draw(QPainter& painter, const QRect& r)
{
    if (!hasBitmap_) Decode(true);
    if (!bitmap_.isNull()) painter.drawImage(r, bitmap_);
}

bool TJPEGImage::DrawIsCostly() const { return !hasBitmap_ && !jpeg_prefetch::Ready(Data(), Settings()); }

void TJPEGImage::DecodeNow(const std::function<bool()>& stopping)
{
    if (!hasBitmap_) Decode(false, stopping);
}

void TJPEGImage::Decode(bool mayTakeOver, const std::function<bool()>& stopping)
{
    // Held from here on, so a draw during the decode, and every draw after a
    // failure, finds it and never decodes again.
    hasBitmap_ = true;
    bitmap_ = QImage();
    if (mayTakeOver && TakePrefetched()) return;

    ProgressRelay relay(*this, stopping);
    JpegSession session(Data(), &relay);
    const FinalPass final = Configure(session);
    jpeg_decompress_struct& info = session.Info();
    if (info.num_components != 1 && info.num_components != 3 && info.num_components != 4)
        JpegSession::Raise(JERR_CONVERSION_NOTIMPL);
    const bool indexed = info.quantize_colors || final.rows == JpegSession::Rows::CmykToGray;

    std::exception_ptr failure;
    bool stopped = false;
    try {
        Progress(TProgressStage::psStarting, 0, false, QRect());
        session.CalcOutputDimensions();
        const int w = int(info.output_width), h = int(info.output_height);
        // The file's bytes, the bitmap and libjpeg's buffers within one picture's share.
        const uint64_t bitmapBytes = picture_budget::BitmapBytes(w, h, indexed ? 8 : 32);
        if (!picture_budget::Fits(bitmapBytes, dataSize_)) throw BitmapTooLarge(w, h);
        session.SetMemoryLimit(picture_budget::Limit() - size_t(bitmapBytes + dataSize_));
        session.StartDecompress();
        QImage image = jpeg_memory::AllocateBitmap(w, h, indexed ? QImage::Format_Indexed8 : QImage::Format_RGB32);
        if (image.isNull()) throw BitmapTooLarge(w, h);
        if (indexed) image.setColorTable({qRgb(255, 255, 255)});
        bitmap_ = image;
        image = QImage(); // one owner, so writing the rows never copies the bitmap
        DecodeRows(session, final);
        session.FinishDecompress();
    } catch (const EAbort&) {
        stopped = true;
    } catch (...) {
        failure = std::current_exception();
    }

    // Rows never reached show the new bitmap's fill.
    if (!bitmap_.isNull() && session.RowsWritten() < bitmap_.height()) {
        const int from = session.RowsWritten();
        const uint8_t fill = indexed ? 0 : 0xFF;
        for (int y = from; y < bitmap_.height(); ++y)
            std::memset(bitmap_.scanLine(y), fill, size_t(bitmap_.bytesPerLine()));
    }

    Progress(TProgressStage::psEnding, failure || stopped ? 0 : 100, PaletteModified, QRect());
    if (PaletteModified) Changed();
    if (failure) std::rethrow_exception(failure);
}

// The same notifications as a decode of our own, in the same order; the
// running ones as the other thread makes them.
bool TJPEGImage::TakePrefetched()
{
    bool started = false;
    auto start = [&] {
        if (started) return;
        started = true;
        Progress(TProgressStage::psStarting, 0, false, QRect());
    };
    std::optional<jpeg_prefetch::Result> done =
        jpeg_prefetch::Take(Data(), Settings(), [&](uint8_t percent, bool redrawNow, const QRect& r) {
            start();
            Progress(TProgressStage::psRunning, percent, redrawNow, r);
        });
    if (!done) return false;
    bitmap_ = std::move(done->bitmap);
    // A failure in the set-up (an empty file) comes before any notification.
    if (done->started) {
        start();
        PaletteModified = PaletteModified || done->paletteModified;
        Progress(TProgressStage::psEnding, done->failure ? 0 : 100, PaletteModified, QRect());
        if (PaletteModified) Changed();
    }
    if (done->failure) std::rethrow_exception(done->failure);
    return true;
}

void TJPEGImage::DecodeRows(JpegSession& session, const FinalPass& final)
{
    const bool grayLevels = final.rows == JpegSession::Rows::CmykToGray;
    jpeg_decompress_struct& info = session.Info();
    uint8_t* rows = bitmap_.bits();
    const ptrdiff_t pitch = bitmap_.bytesPerLine();

    if (!final.buffered) {
        TakePalette(session, grayLevels);
        session.ReadRows(rows, pitch, final.rows);
        return;
    }
    for (;;) {
        if (session.ConsumeInput() == JPEG_REACHED_EOI) break;
        session.CheckScanCount(info.input_scan_number);
        session.StartOutput(info.input_scan_number);
        if (info.progress == nullptr || info.progress->completed_passes == 0) TakePalette(session, grayLevels);
        session.ReadRows(rows, pitch, final.rows);
        session.FinishOutput();
    }
    info.dct_method = final.dctMethod;
    info.dither_mode = final.ditherMode;
    if (final.twoPassQuantize) {
        info.two_pass_quantize = TRUE;
        info.colormap = nullptr;
    }
    session.StartOutput(info.input_scan_number);
    if (final.twoPassQuantize) TakePalette(session, grayLevels);
    session.ReadRows(rows, pitch, final.rows);
    session.FinishOutput();
}

// The bitmap's palette from libjpeg's colormap, whose rows follow the output
// components: one gray row, red, green, blue, or the four inks. Gray made from
// CMYK rows takes the gray levels.
void TJPEGImage::TakePalette(JpegSession& session, bool grayLevels)
{
    const jpeg_decompress_struct& info = session.Info();
    if (bitmap_.format() != QImage::Format_Indexed8) return;
    QList<QRgb> table;
    if (grayLevels) {
        for (int i = 0; i < JpegSession::kGrayLevels; ++i) {
            const int v = JpegSession::GrayLevel(i);
            table.append(qRgb(v, v, v));
        }
    } else if (info.colormap) {
        const int count = info.actual_number_of_colors;
        const JSAMPARRAY map = info.colormap;
        for (int i = 0; i < count; ++i) {
            if (info.out_color_components == 1) {
                table.append(qRgb(map[0][i], map[0][i], map[0][i]));
            } else if (info.out_color_components == 4) {
                const uint8_t ink[4] = {map[0][i], map[1][i], map[2][i], map[3][i]};
                uint8_t bgr[3];
                JpegSession::CmykToBgr(ink, info.saw_Adobe_marker, bgr);
                table.append(qRgb(bgr[2], bgr[1], bgr[0]));
            } else {
                table.append(qRgb(map[0][i], map[1][i], map[2][i]));
            }
        }
    } else {
        return;
    }
    bitmap_.setColorTable(table);
    PaletteModified = true;
}

void TJPEGImage::SetWidth(int)
{
    throw EInvalidGraphicOperation(QStringLiteral("Cannot change the size of a JPEG image"));
}

void TJPEGImage::SetHeight(int)
{
    throw EInvalidGraphicOperation(QStringLiteral("Cannot change the size of a JPEG image"));
}

void TJPEGImage::DropBitmap(bool paletteChanged)
{
    hasBitmap_ = false;
    bitmap_ = QImage();
    if (paletteChanged) PaletteModified = true;
    Changed();
}

void TJPEGImage::SetScale(JpegScale v)
{
    if (v == settings_.scale) return;
    settings_.scale = v;
    DropBitmap(false);
}

void TJPEGImage::SetPixelFormat(JpegPixelFormat v)
{
    if (v == settings_.pixelFormat) return;
    settings_.pixelFormat = v;
    DropBitmap(true);
}

void TJPEGImage::SetGrayscale(bool v)
{
    if (v == settings_.grayscale) return;
    settings_.grayscale = v;
    DropBitmap(true);
}

void TJPEGImage::SetPerformance(JpegPerformance v)
{
    if (v == settings_.performance) return;
    settings_.performance = v;
    DropBitmap(true);
}

void TJPEGImage::SetSettings(const JpegSettings& s)
{
    SetPixelFormat(s.pixelFormat);
    SetScale(s.scale);
    SetGrayscale(s.grayscale);
    SetPerformance(s.performance);
    SetProgressiveDisplay(s.progressiveDisplay);
}
