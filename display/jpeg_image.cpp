#include "display/jpeg_image.h"
#include "codecs/jpeg_bands.h"
#include "codecs/jpeg_bitmap_memory.h"
#include "codecs/jpeg_session.h"
#include "codecs/picture_budget.h"
#include "platform/exceptions.h"
#include <atomic>
#include <cstring>

namespace {

// Read by the start-up read-ahead's thread too.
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

// A decode under way: all it needs to go on from its next row, whichever
// thread and picture that is.
struct TJPEGImage::Decoding {
    Decoding(std::shared_ptr<uint8_t> bytes, size_t size) : data(std::move(bytes)), session({data.get(), size}) {}
    // Where DecodeRows goes on: the palette and rows of a one-pass decode, or
    // the next scan, its rows and the last pass's rows of a progressive display.
    enum class Stage { Palette, NextScan, ScanRows, LastRows };
    std::shared_ptr<uint8_t> data; // the session reads these
    JpegSession session;
    FinalPass final;
    bool indexed = false;
    Stage stage = Stage::Palette;
};

// Passes libjpeg's running reports on as the picture's progress events.
class TJPEGImage::ProgressRelay : public IJpegProgressSink {
public:
    ProgressRelay(TJPEGImage& picture, const std::function<bool()>& stopping, const std::function<bool()>& yielding)
        : picture_(picture), stopping_(stopping), yielding_(yielding)
    {
    }
    void Running(uint8_t percent, bool redrawNow, int left, int top, int right, int bottom) override
    {
        picture_.Progress(TProgressStage::psRunning, percent, redrawNow,
                          QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    }
    bool Stopping() override { return stopping_ && stopping_(); }
    bool Yielding() override { return yielding_ && yielding_(); }

private:
    TJPEGImage& picture_;
    const std::function<bool()>& stopping_;
    const std::function<bool()>& yielding_;
};

void TJPEGImage::SetDefaultPixelFormat(JpegPixelFormat v) { g_defaultPixelFormat = v; }

TJPEGImage::TJPEGImage() { settings_.pixelFormat = g_defaultPixelFormat; }

TJPEGImage::~TJPEGImage() = default;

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
            final.rows = JpegSession::Rows::CmykToBgr;
        }
    } else {
        if (settings_.grayscale) info.out_color_space = JCS_GRAYSCALE;
        if (settings_.pixelFormat == JpegPixelFormat::Bits8 || info.out_color_space == JCS_GRAYSCALE) {
            info.quantize_colors = TRUE;
            info.desired_number_of_colors = kPaletteColors;
        } else if (info.out_color_space == JCS_RGB) {
            // The bitmap's own pixel order, so rows land in it as they come.
            info.out_color_space = JCS_EXT_BGR;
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

bool TJPEGImage::DrawIsCostly() const { return !hasBitmap_ && !(claim_ && claim_->Ready(Data(), Settings())); }

bool TJPEGImage::DecodeNow(const std::function<bool()>& stopping, const std::function<bool()>& yielding)
{
    if (!hasBitmap_) Decode(false, stopping, yielding);
    return !decoding_;
}

void TJPEGImage::Decode(bool mayTakeOver, const std::function<bool()>& stopping, const std::function<bool()>& yielding)
{
    // Held from here on, so a draw during the decode, and every draw after a
    // failure, finds it and never decodes again.
    hasBitmap_ = true;
    bitmap_ = QImage();
    if (mayTakeOver && TakeReadAhead()) return;

    auto d = std::make_unique<Decoding>(data_, dataSize_);
    d->final = Configure(d->session);
    const jpeg_decompress_struct& info = d->session.Info();
    if (info.num_components != 1 && info.num_components != 3 && info.num_components != 4)
        JpegSession::Raise(JERR_CONVERSION_NOTIMPL);
    d->indexed = info.quantize_colors || d->final.rows == JpegSession::Rows::CmykToGray;
    d->stage = d->final.buffered ? Decoding::Stage::NextScan : Decoding::Stage::Palette;
    decoding_ = std::move(d);
    Resume(true, stopping, yielding);
}

void TJPEGImage::TakeOver(TJPEGImage& other)
{
    hasBitmap_ = true;
    bitmap_ = std::move(other.bitmap_);
    other.bitmap_ = QImage();
    decoding_ = std::move(other.decoding_);
    // A palette the decode took from libjpeg so far is this picture's now.
    PaletteModified = PaletteModified || other.PaletteModified;
    Resume(false, {}, {});
}

// Goes on with decoding_ until it is over, or yielded between rows. A fresh
// decode begins with its set-up; one taken over goes on from its next row.
void TJPEGImage::Resume(bool fresh, const std::function<bool()>& stopping, const std::function<bool()>& yielding)
{
    ProgressRelay relay(*this, stopping, yielding);
    Decoding& d = *decoding_;
    d.session.SetSink(&relay);
    std::exception_ptr failure;
    bool stopped = false;
    try {
        if (fresh) BeginDecode(d);
        else Progress(TProgressStage::psStarting, 0, false, QRect());
        if (!DecodeRows(d)) {
            // Left between rows: nobody hears the session until it goes on.
            d.session.SetSink(nullptr);
            return;
        }
        d.session.FinishDecompress();
    } catch (const EAbort&) {
        stopped = true;
    } catch (...) {
        failure = std::current_exception();
    }
    EndDecode(failure, stopped);
}

void TJPEGImage::BeginDecode(Decoding& d)
{
    Progress(TProgressStage::psStarting, 0, false, QRect());
    JpegSession& session = d.session;
    session.CalcOutputDimensions();
    const int w = int(session.Info().output_width), h = int(session.Info().output_height);
    // The file's bytes, the bitmap and libjpeg's buffers within one picture's share.
    const uint64_t bitmapBytes = picture_budget::BitmapBytes(w, h, d.indexed ? 8 : 24);
    if (!picture_budget::Fits(bitmapBytes, dataSize_)) throw BitmapTooLarge(w, h);
    session.SetMemoryLimit(picture_budget::Limit() - size_t(bitmapBytes + dataSize_));
    session.StartDecompress();
    QImage image = jpeg_memory::AllocateBitmap(w, h, d.indexed ? QImage::Format_Indexed8 : QImage::Format_BGR888);
    if (image.isNull()) throw BitmapTooLarge(w, h);
    if (d.indexed) image.setColorTable({qRgb(255, 255, 255)});
    bitmap_ = image;
    image = QImage(); // one owner, so writing the rows never copies the bitmap
}

void TJPEGImage::EndDecode(const std::exception_ptr& failure, bool stopped)
{
    // Rows never reached show the new bitmap's fill.
    const int from = decoding_->session.RowsWritten();
    if (!bitmap_.isNull() && from < bitmap_.height()) {
        const uint8_t fill = decoding_->indexed ? 0 : 0xFF;
        for (int y = from; y < bitmap_.height(); ++y)
            std::memset(bitmap_.scanLine(y), fill, size_t(bitmap_.bytesPerLine()));
    }
    decoding_.reset();

    Progress(TProgressStage::psEnding, failure || stopped ? 0 : 100, PaletteModified, QRect());
    if (PaletteModified) Changed();
    if (failure) std::rethrow_exception(failure);
}

// The same notifications as a decode of our own, in the same order: a decode
// finished ahead took no time here, so it raises no running event; one still
// under way goes on here from its next row.
bool TJPEGImage::TakeReadAhead()
{
    if (!claim_) return false;
    std::optional<JpegAheadResult> done = claim_->Take(Data(), Settings());
    if (!done) return false;
    if (done->unfinished) {
        TakeOver(*done->unfinished);
        return true;
    }
    bitmap_ = std::move(done->bitmap);
    // A failure in the set-up (an empty file) comes before any notification.
    if (done->started) {
        Progress(TProgressStage::psStarting, 0, false, QRect());
        PaletteModified = PaletteModified || done->paletteModified;
        Progress(TProgressStage::psEnding, done->failure ? 0 : 100, PaletteModified, QRect());
        if (PaletteModified) Changed();
    }
    if (done->failure) std::rethrow_exception(done->failure);
    return true;
}

// Reads rows until the picture is complete (true), or until the listener
// yields between rows (false); d's stage says where to go on.
bool TJPEGImage::DecodeRows(Decoding& d)
{
    JpegSession& session = d.session;
    const bool grayLevels = d.final.rows == JpegSession::Rows::CmykToGray;
    jpeg_decompress_struct& info = session.Info();
    uint8_t* rows = bitmap_.bits();
    const ptrdiff_t pitch = bitmap_.bytesPerLine();
    using Stage = Decoding::Stage;
    for (;;) {
        switch (d.stage) {
        case Stage::Palette:
            TakePalette(session, grayLevels);
            d.stage = Stage::LastRows;
            break;
        case Stage::NextScan:
            if (session.ConsumeInput() == JPEG_REACHED_EOI) {
                info.dct_method = d.final.dctMethod;
                info.dither_mode = d.final.ditherMode;
                if (d.final.twoPassQuantize) {
                    info.two_pass_quantize = TRUE;
                    info.colormap = nullptr;
                }
                session.StartOutput(info.input_scan_number);
                if (d.final.twoPassQuantize) TakePalette(session, grayLevels);
                d.stage = Stage::LastRows;
                break;
            }
            session.CheckScanCount(info.input_scan_number);
            session.StartOutput(info.input_scan_number);
            if (info.progress == nullptr || info.progress->completed_passes == 0) TakePalette(session, grayLevels);
            d.stage = Stage::ScanRows;
            break;
        case Stage::ScanRows:
            if (!session.ReadRows(rows, pitch, d.final.rows)) return false;
            session.FinishOutput();
            d.stage = Stage::NextScan;
            break;
        case Stage::LastRows:
            // On every core where the rows allow it; a decode left between
            // rows goes on in its bands on this thread's new ones.
            if (!session.ReadRows(rows, pitch, d.final.rows, bands_ > 0 ? bands_ : jpeg_bands::Cores())) return false;
            if (d.final.buffered) session.FinishOutput();
            return true;
        }
    }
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
