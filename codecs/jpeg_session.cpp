/*
 * Decodes one in-memory JPEG through libjpeg and turns its failures into C++ exceptions. Calls
 * into the decompressor go through Run, which sets a jump point and executes a Steps body;
 * libjpeg's error or a listener's exception is stored in the guard, longjmp leaves the library,
 * and Rethrow throws what was stored. A step receives nothing but the session, so its arguments
 * and results travel through members. A decode reads the header, takes its settings, starts and
 * then reads rows, either alone or through a band run that the session keeps while the listener
 * makes it yield.
 */
#include "codecs/jpeg_session.h"
#include "codecs/picture_budget.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace {

constexpr size_t kReadChunk = 4096;
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// Relies on the constructor having put the session into client_data before libjpeg can report its
// first error.
JpegSession& SessionOf(j_common_ptr info) { return *static_cast<JpegSession*>(info->client_data); }

// Each scan of a multi-scan file is a pass over every block of the picture: a
// few bytes of scan header buy a pass. Real files have a dozen or two; the
// limit lets through 500 for small pictures, down to 64 for the largest.
constexpr int kMostScans = 500;
constexpr int kFewestScans = 64;
// The total of blocks times scans that one picture may cost, 134,217,728. A 6000 x 4000 picture in
// 4:2:0 has 375,000 luma and 187,500 chroma blocks, which allows 238 scans. Up to 268,435 blocks
// the cap of 500 applies, and from 2,097,152 blocks the floor of 64.
constexpr uint64_t kBlockPasses = uint64_t(1) << 27;

// libjpeg's words for its current message, its parameters filled in as its
// own format_message would, but by us: the conversions its table uses (%d, %u,
// %x with flags and width, %s) and nothing else, so no text reaches printf.
void FormatCause(const jpeg_error_mgr& err, char (&out)[JMSG_LENGTH_MAX])
{
    const int code = err.msg_code;
    const char* text = nullptr;
    if (code > 0 && code <= err.last_jpeg_message && err.jpeg_message_table) text = err.jpeg_message_table[code];
    else if (err.addon_message_table && code >= err.first_addon_message && code <= err.last_addon_message)
        text = err.addon_message_table[code - err.first_addon_message];
    size_t n = 0;
    // Text that is too long is cut off silently; the last byte stays free for the terminator
    // written at the end.
    auto put = [&](char c) {
        if (n + 1 < sizeof out) out[n++] = c;
    };
    if (!text) text = "Unknown libjpeg message";
    size_t nextInt = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        // As an example, "0x%02x" with the parameter 5 copies "0x", then reads the flag 0 and the
        // width 2, converts the value to "5" and pads it with one zero, giving "0x05".
        const char* conversion = p + 1;
        bool zero = false;
        int width = 0;
        while (*conversion == '0' || *conversion == '-' || *conversion == '+' || *conversion == ' ' ||
               *conversion == '#')
            zero |= *conversion++ == '0';
        while (*conversion >= '0' && *conversion <= '9' && width < 32) width = width * 10 + (*conversion++ - '0');
        while (*conversion == 'l' || *conversion == 'h') ++conversion;
        char digits[24];
        const char* field = digits;
        size_t length = 0;
        if (*conversion == 's') {
            // The parameter need not end within its array.
            field = err.msg_parm.s;
            while (length < JMSG_STR_PARM_MAX && field[length]) ++length;
        } else if (*conversion == 'd' || *conversion == 'u' || *conversion == 'x' || *conversion == 'X') {
            // libjpeg keeps at most eight integer parameters; a conversion beyond them prints 0
            // rather than reading past the array.
            const int value = nextInt < 8 ? err.msg_parm.i[nextInt++] : 0;
            const int base = *conversion == 'd' || *conversion == 'u' ? 10 : 16;
            // Unsigned and hexadecimal conversions go through uint32_t, so that -1 under %x
            // becomes ffffffff and not a minus sign with digits.
            char* const end = *conversion == 'd'
                                  ? std::to_chars(digits, digits + sizeof digits, value, base).ptr
                                  : std::to_chars(digits, digits + sizeof digits, uint32_t(value), base).ptr;
            length = size_t(end - digits);
            if (*conversion == 'X') std::transform(digits, end, digits, [](char c) { return char(std::toupper(c)); });
        } else {
            // "%%" or a conversion the table does not use: shown as written.
            put('%');
            // For "%%" the second sign is consumed here. For an unknown conversion p stays on the
            // percent sign, so the loop copies what follows as plain text: "%5f" comes out as
            // "%5f".
            if (*conversion == '%') p = conversion;
            continue;
        }
        // Padding goes in front of the field. Zeros are used for numbers alone, which is what
        // comparing field with digits tells; a string is padded with spaces.
        for (int pad = width - int(length); pad > 0; --pad) put(zero && field == digits ? '0' : ' ');
        for (size_t i = 0; i < length; ++i) put(field[i]);
        p = conversion;
    }
    out[n] = '\0';
}

extern "C" {

// libjpeg requires that this handler does not return. The words are formatted before the jump,
// while the message parameters are still those of this error, and nothing with a destructor is
// alive in this frame when longjmp drops it.
void ErrorExit(j_common_ptr info)
{
    JpegSession::Guard& g = SessionOf(info).GuardState();
    g.msgCode = info->err->msg_code;
    FormatCause(*info->err, g.cause);
    g.failed = true;
    longjmp(g.jump, 1);
}
// Warnings and trace messages are never shown and never stop a decode.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
// Leaves libjpeg with an empty text; the readable message is built by FormatCause instead.
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = '\0'; }
void ResetErrorMgr(j_common_ptr info)
{
    info->err->msg_code = 0;
    info->err->num_warnings = 0;
}

// Marks that no byte has been handed out yet, so FillInputBuffer can tell an empty file, which is
// an error, from one that is cut short, which is finished with a warning.
void InitSource(j_decompress_ptr info) { static_cast<JpegSession::Source*>(info->src)->startOfData = true; }

// Hands libjpeg the data in place, a chunk at a time. Data that ends early gets
// an end-of-image marker so libjpeg finishes the picture with what it has.
boolean FillInputBuffer(j_decompress_ptr info)
{
    auto* src = static_cast<JpegSession::Source*>(info->src);
    // position is the end of the chunk already handed out, not the place libjpeg has read to; that
    // place is next_input_byte.
    const size_t n = std::min(kReadChunk, src->size - src->position);
    if (n == 0) {
        if (src->startOfData) ERREXIT(info, JERR_INPUT_EMPTY);
        WARNMS(info, JWRN_JPEG_EOF);
        src->next_input_byte = kEndOfImage;
        src->bytes_in_buffer = 2;
    } else {
        src->next_input_byte = src->data + src->position;
        src->bytes_in_buffer = n;
        src->position += n;
    }
    src->startOfData = false;
    return TRUE;
}

// Skips across chunks by refilling. With 100 bytes in the buffer and a count of 5000, 4900 are
// left after the first refill and 804 after the second, and the pointer then moves 804 bytes into
// the third chunk. Past the end of the data each refill supplies the two marker bytes, so the loop
// still comes to an end.
void SkipInputData(j_decompress_ptr info, long count)
{
    if (count <= 0) return;
    auto* src = static_cast<JpegSession::Source*>(info->src);
    size_t left = size_t(count);
    while (left > src->bytes_in_buffer) {
        left -= src->bytes_in_buffer;
        FillInputBuffer(info);
    }
    src->next_input_byte += left;
    src->bytes_in_buffer -= left;
}

// Nothing to release: the source points into the caller's bytes.
void TermSource(j_decompress_ptr) {}

} // extern "C"

// The C++ half of the progress monitor: computes and reports, and keeps
// whatever a handler raises for the guard to rethrow. Returns false then.
bool ReportProgress(j_common_ptr common) noexcept
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    auto* p = static_cast<JpegSession::Progress*>(common->progress);
    JpegSession& session = *p->session;
    try {
        // Stopping is asked on each call, before the time check, so that a cancel does not wait
        // for the next report.
        if (session.Sink()->Stopping()) throw EAbort(QString());
        const uint32_t now = System::Clock().TickCount();
        // Reports are at least 500 ms apart. The unsigned difference survives the tick counter
        // wrapping: from 0xFFFFFF00 to 0x100 it is 512.
        if (uint32_t(now - p->lastCheck) < 500) return true;
        const uint32_t previous = p->lastCheck;
        p->lastCheck = now;
        // A lastCheck of 0 means that timing has just begun; this call sets the start time and
        // reports nothing.
        if (previous == 0) return true;

        const int top = p->lastRow;
        int bottom = int(info->output_scanline);
        if (bottom < top) bottom = int(info->output_height);
        double share = p->pass_limit > 0 ? double(p->pass_counter) / double(p->pass_limit) : 0.0;
        // Finished passes count whole and the current one by its share: 30 of 120 steps in the
        // second of two passes give (0.25 + 1) * 100 / 2 = 62.5, reported as 62.
        double percent = p->total_passes > 0 ? (share + p->completed_passes) * 100.0 / p->total_passes : 0.0;
        const int done = int(std::clamp(std::trunc(percent), 0.0, 100.0));
        if (done == p->lastPercent) return true;
        p->lastPercent = done;
        p->lastRow = int(info->output_scanline);
        session.Sink()->Running(uint8_t(done), bottom - top >= 4, 0, top, int(info->output_width), bottom);
        return true;
    } catch (...) {
        session.GuardState().pending = std::current_exception();
        return false;
    }
}

// Does not let the exception out, because it would have to unwind through libjpeg's C frames; it
// is parked in the guard and the caller jumps instead.
bool ScansWithinLimit(j_common_ptr common) noexcept
{
    JpegSession& session = *static_cast<JpegSession::Progress*>(common->progress)->session;
    try {
        session.CheckScanCount(reinterpret_cast<j_decompress_ptr>(common)->input_scan_number);
        return true;
    } catch (...) {
        session.GuardState().pending = std::current_exception();
        return false;
    }
}

// Both longjmp calls stand here and not in the helpers, whose frames hold C++ objects and catch
// blocks that a jump must not cut through. The scan limit is checked before the listener, so it
// also holds for a session without one.
extern "C" void ProgressMonitor(j_common_ptr common)
{
    auto* p = static_cast<JpegSession::Progress*>(common->progress);
    if (!p || !p->session) return;
    if (!ScansWithinLimit(common)) longjmp(p->session->GuardState().jump, 1);
    if (!p->session->Sink()) return;
    if (!ReportProgress(common)) longjmp(p->session->GuardState().jump, 1);
}

} // namespace

// The bodies run inside the guard: no object with a destructor may live here.
struct JpegSession::Steps {
    // TRUE makes a file that holds tables but no image an error, so after this step the image
    // dimensions are known.
    static void ReadHeader(JpegSession& s)
    {
        jpeg_read_header(&s.info_, TRUE);
        // libjpeg reads 12-bit headers but can only decode 8-bit samples.
        if (s.info_.data_precision != 8) ERREXIT1(&s.info_, JERR_BAD_PRECISION, s.info_.data_precision);
    }
    static void HasMultipleScans(JpegSession& s) { s.multipleScans_ = jpeg_has_multiple_scans(&s.info_); }
    static void CalcOutputDimensions(JpegSession& s) { jpeg_calc_output_dimensions(&s.info_); }
    static void StartDecompress(JpegSession& s) { jpeg_start_decompress(&s.info_); }
    static void ConsumeInput(JpegSession& s) { s.consumeResult_ = jpeg_consume_input(&s.info_); }
    static void StartOutput(JpegSession& s) { jpeg_start_output(&s.info_, s.scanArg_); }
    static void FinishOutput(JpegSession& s) { jpeg_finish_output(&s.info_); }
    static void FinishDecompress(JpegSession& s) { jpeg_finish_decompress(&s.info_); }
    static void SkipRows(JpegSession& s) { jpeg_skip_scanlines(&s.info_, JDIMENSION(s.skipArg_)); }

    // Goes on from output_scanline, so a call after a yield continues at the next row. Yielding is
    // asked between rows, before one is read, which leaves the rows above output_scanline complete
    // in the target.
    static void ReadRows(JpegSession& s)
    {
        jpeg_decompress_struct& info = s.info_;
        const RowTarget& to = s.target_;
        const bool convert = to.rows != Rows::AsGiven;
        // CMYK has four bytes a pixel and does not fit the target's row, so it is decoded into one
        // spare row first. That row comes from libjpeg's image pool and is released with it, not
        // by the session.
        if (convert && !s.cmykRow_)
            s.cmykRow_ =
                (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, info.output_width * 4, 1);
        while (info.output_scanline < s.rowsEnd_) {
            if (s.sink_ && s.sink_->Yielding()) {
                s.yielded_ = true;
                return;
            }
            const JDIMENSION y = info.output_scanline;
            uint8_t* row = to.firstRow + ptrdiff_t(y) * to.pitch;
            JSAMPROW target = convert ? s.cmykRow_[0] : row;
            if (jpeg_read_scanlines(&info, &target, 1) != 1) break;
            if (to.rows == Rows::CmykToBgr) CmykRowToBgr(target, row, info.output_width, info.saw_Adobe_marker);
            if (to.rows == Rows::CmykToGray) CmykToGray(target, row, info.output_width, info.saw_Adobe_marker);
            // The maximum keeps the count from falling when a later output pass starts at the top
            // again.
            s.rowsWritten_ = std::max(s.rowsWritten_, int(y) + 1);
        }
    }

    static void CmykRowToBgr(const uint8_t* in, uint8_t* out, JDIMENSION width, bool inverted)
    {
        for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) JpegSession::CmykToBgr(in, inverted, out);
    }

    static void CmykToGray(const uint8_t* in, uint8_t* out, JDIMENSION width, bool inverted)
    {
        // Gray is stored as a level number from 0 to top, not as a brightness; GrayLevel gives the
        // brightness back. The three weights add up to 65536, so white stays 255 and becomes
        // exactly top.
        constexpr int top = JpegSession::kGrayLevels - 1;
        for (JDIMENSION x = 0; x < width; ++x, in += 4) {
            uint8_t bgr[3];
            JpegSession::CmykToBgr(in, inverted, bgr);
            // libjpeg's own weights for gray from red, green and blue.
            const int gray = (19595 * bgr[2] + 38470 * bgr[1] + 7471 * bgr[0] + 32768) >> 16;
            *out++ = uint8_t((gray * top + 127) / 255);
        }
    }
};

// Ink values are flipped so that 255 means no ink, unless the file already stores them that way.
// Uninverted 0, 255, 0, 0 becomes c = 255, m = 0, y = 255, k = 255, which gives blue 255, green 0
// and red 255, that is magenta.
void JpegSession::CmykToBgr(const uint8_t* cmyk, bool inverted, uint8_t* bgr)
{
    const unsigned flip = inverted ? 0 : 255;
    const unsigned c = cmyk[0] ^ flip, m = cmyk[1] ^ flip, y = cmyk[2] ^ flip, k = cmyk[3] ^ flip;
    // c * k / 255 rounded to nearest.
    bgr[0] = uint8_t((2 * y * k + 255) / 510);
    bgr[1] = uint8_t((2 * m * k + 255) / 510);
    bgr[2] = uint8_t((2 * c * k + 255) / 510);
}

// Spreads the levels evenly with rounding: index 0 gives 0 and the highest index gives 255.
uint8_t JpegSession::GrayLevel(int index)
{
    constexpr int top = kGrayLevels - 1;
    return uint8_t((index * 255 + top / 2) / top);
}

// The data is referenced, not copied, so it must outlive the session and the sessions StartAnother
// makes from it.
JpegSession::JpegSession(std::span<const uint8_t> data, IJpegProgressSink* sink) : sink_(sink)
{
    // jpeg_std_error fills in the message tables that FormatCause reads; the handlers are replaced
    // after it, or it would overwrite them.
    info_.err = jpeg_std_error(&error_);
    error_.error_exit = ErrorExit;
    error_.emit_message = EmitMessage;
    error_.output_message = OutputMessage;
    error_.format_message = FormatMessage;
    error_.reset_error_mgr = ResetErrorMgr;
    info_.client_data = this;

    source_.data = data.data();
    source_.size = data.size();
    source_.position = 0;
    source_.init_source = InitSource;
    source_.fill_input_buffer = FillInputBuffer;
    source_.skip_input_data = SkipInputData;
    source_.resync_to_restart = jpeg_resync_to_restart;
    source_.term_source = TermSource;

    progress_.progress_monitor = ProgressMonitor;
    progress_.session = this;

    // Creating the decompressor clears its structure except for err and client_data, so the
    // source, the memory limit and the progress monitor are attached afterwards.
    Run([](JpegSession& s) {
        jpeg_CreateDecompress(&s.info_, JPEG_LIB_VERSION, sizeof(s.info_));
        s.created_ = true;
        // Never temporary files: whole-image buffers live in memory, within
        // what one picture may cost; beyond it libjpeg asks for backing store,
        // which fails.
        s.info_.mem->max_memory_to_use = long(picture_budget::Limit());
        s.info_.src = &s.source_;
        // Also without a listener: the monitor counts the scans.
        s.info_.progress = &s.progress_;
    });
}

JpegSession::~JpegSession()
{
    // The run was cut from this session, so it ends while the decompressor still exists.
    bandRun_.reset();
    if (created_) jpeg_destroy_decompress(&info_);
}

// There is one jump point for each session, so a step must not call Run on its own session: the
// inner call would leave the jump point aimed at a frame that has returned.
void JpegSession::Run(Step step)
{
    if (setjmp(guard_.jump) == 0) {
        step(*this);
        return;
    }
    Rethrow();
}

void JpegSession::Rethrow()
{
    // Looked at first, because a parked exception leaves msgCode as it was. It is cleared before
    // the throw, so that a later libjpeg error is not mistaken for it.
    if (guard_.pending) {
        std::exception_ptr e = guard_.pending;
        guard_.pending = nullptr;
        std::rethrow_exception(e);
    }
    // Whole-image buffers beyond the memory limit: the picture is too large.
    if (guard_.msgCode == JERR_NO_BACKING_STORE) {
        // The output size is known once it has been calculated; before that the header's size is
        // reported.
        const bool output = info_.output_width != 0 && info_.output_height != 0;
        throw BitmapTooLarge(output ? info_.output_width : info_.image_width,
                             output ? info_.output_height : info_.image_height);
    }
    Raise(guard_.msgCode, guard_.cause);
}

// Has to be called before StartDecompress to bound the whole-image arrays, which are allocated
// there.
void JpegSession::SetMemoryLimit(size_t bytes)
{
    // 0 would mean no limit at all to libjpeg.
    info_.mem->max_memory_to_use = long(std::max<size_t>(bytes, 1));
}

void JpegSession::CheckScanCount(int scanNumber)
{
    // Worked out on the first call and kept, so the header must have been read by then for the
    // component sizes to count.
    if (maxScans_ == 0) {
        uint64_t blocks = 0;
        for (int i = 0; i < info_.num_components && info_.comp_info; ++i)
            blocks += uint64_t(info_.comp_info[i].width_in_blocks) * info_.comp_info[i].height_in_blocks;
        maxScans_ = int(std::clamp<uint64_t>(kBlockPasses / std::max<uint64_t>(blocks, 1), kFewestScans, kMostScans));
    }
    if (scanNumber > maxScans_) throw EJPEG(QStringLiteral("JPEG image has more than %1 scans").arg(maxScans_));
}

void JpegSession::Raise(int msgCode, const char* cause)
{
    if (msgCode == JERR_OUT_OF_MEMORY) throw EOutOfMemory(SOutOfMemory);
    EJPEG e(QStringLiteral("JPEG error #%1").arg(msgCode));
    // The box keeps the number; whoever reads standard error gets libjpeg's words.
    if (!cause || !*cause) {
        // With no cause given, the text comes from the standard table with zeroed parameters, so
        // numbers in it read 0.
        jpeg_error_mgr err{};
        jpeg_std_error(&err);
        err.msg_code = msgCode;
        char text[JMSG_LENGTH_MAX];
        FormatCause(err, text);
        e.Cause = QString::fromUtf8(text);
    } else {
        e.Cause = QString::fromUtf8(cause);
    }
    e.Cause += QStringLiteral(" (JPEG error #%1)").arg(msgCode);
    throw e;
}

void JpegSession::ReadHeader() { Run(Steps::ReadHeader); }
bool JpegSession::HasMultipleScans()
{
    Run(Steps::HasMultipleScans);
    return multipleScans_;
}
void JpegSession::CalcOutputDimensions() { Run(Steps::CalcOutputDimensions); }
void JpegSession::StartDecompress() { Run(Steps::StartDecompress); }
int JpegSession::ConsumeInput()
{
    Run(Steps::ConsumeInput);
    return consumeResult_;
}
void JpegSession::StartOutput(int scan)
{
    scanArg_ = scan;
    Run(Steps::StartOutput);
}
// Returns 0 when the listener yielded, otherwise the number of bands that decoded the picture, 1
// for a single decompressor. The target is stored first because a band run writes to it.
int JpegSession::ReadRows(uint8_t* firstRow, ptrdiff_t pitch, Rows rows, int bands)
{
    target_ = {firstRow, pitch, rows};
    yielded_ = false;
    // A run left over from a yield is continued even if this call asks for one band, since its
    // bands have already decoded part of the rows.
    if (bands > 1 || bandRun_) {
        const int used = ReadInBands(bands);
        if (used >= 0) return used;
    }
    ReadRowsTo(info_.output_height);
    return yielded_ ? 0 : 1;
}
// end is exclusive: the row with that number is not read.
void JpegSession::ReadRowsTo(JDIMENSION end)
{
    rowsEnd_ = end;
    Run(Steps::ReadRows);
}

void JpegSession::SetSink(IJpegProgressSink* sink)
{
    sink_ = sink;
    // Zero restarts the timing in ReportProgress, so a new listener hears nothing for its first
    // 500 ms.
    progress_.lastCheck = 0;
    progress_.lastPercent = 0;
    progress_.lastRow = 0;
}
void JpegSession::SkipRows(int count)
{
    skipArg_ = count;
    Run(Steps::SkipRows);
}

// Returns -1 when the picture cannot be cut and the caller must decode alone, 0 when the listener
// yielded and the run is kept, otherwise the bands used.
int JpegSession::ReadInBands(int bands)
{
    if (!bandRun_) {
        bandRun_ = jpeg_bands::Cut(*this, bands);
        if (!bandRun_) return -1;
    }
    bool complete = false;
    try {
        complete = jpeg_bands::Go(*bandRun_);
    } catch (...) {
        // A failed run is dropped, so that a later call cannot resume it.
        bandRun_.reset();
        throw;
    }
    if (!complete) return 0;
    // Read before the reset, which destroys the run.
    const int used = jpeg_bands::Bands(*bandRun_);
    bandRun_.reset();
    return used;
}

std::unique_ptr<JpegSession> JpegSession::StartAnother(IJpegProgressSink* sink, size_t memoryLimit) const
{
    auto s = std::make_unique<JpegSession>(std::span<const uint8_t>(source_.data, source_.size), sink);
    jpeg_decompress_struct& to = s->info_;
    // The header comes before the settings, because reading it sets libjpeg's defaults and would
    // overwrite them.
    s->ReadHeader();
    to.out_color_space = info_.out_color_space;
    to.scale_num = info_.scale_num;
    to.scale_denom = info_.scale_denom;
    to.output_gamma = info_.output_gamma;
    to.dct_method = info_.dct_method;
    to.do_fancy_upsampling = info_.do_fancy_upsampling;
    to.do_block_smoothing = info_.do_block_smoothing;
    to.quantize_colors = info_.quantize_colors;
    to.dither_mode = info_.dither_mode;
    to.two_pass_quantize = info_.two_pass_quantize;
    to.desired_number_of_colors = info_.desired_number_of_colors;
    // The limit and the settings must be in place before the start, which allocates the buffers
    // and fixes the output size.
    s->SetMemoryLimit(memoryLimit);
    s->StartDecompress();
    // The same bytes and settings make the same picture; anything else
    // would write past the bitmap.
    if (to.output_width != info_.output_width || to.output_height != info_.output_height ||
        to.out_color_components != info_.out_color_components)
        Raise(JERR_BAD_STATE);
    return s;
}

// Swaps in another listener and hands out the real one with its progress state; the counters stay
// as they are. TakeListenerBack must get this value back to restore them.
JpegSession::Listening JpegSession::LendListener(IJpegProgressSink* standIn)
{
    const Listening lent{sink_, progress_.lastCheck, progress_.lastPercent, progress_.lastRow};
    sink_ = standIn;
    return lent;
}

void JpegSession::TakeListenerBack(const Listening& listening, int rowsWritten)
{
    sink_ = listening.sink;
    progress_.lastCheck = listening.lastCheck;
    progress_.lastPercent = listening.lastPercent;
    progress_.lastRow = listening.lastRow;
    // The caller supplies the count, because rows written by other sessions are not in this one's
    // own.
    rowsWritten_ = rowsWritten;
}
void JpegSession::FinishOutput() { Run(Steps::FinishOutput); }
void JpegSession::FinishDecompress() { Run(Steps::FinishDecompress); }
