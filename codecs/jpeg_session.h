#pragma once
// One libjpeg decompression: the structure with our error manager, progress
// monitor and in-memory data source. libjpeg reports a fatal error by calling
// error_exit, which must not return; we leave libjpeg's C frames by longjmp
// back into one small guard per call, and raise the C++ exception there. An
// exception from a progress handler takes the same road.
#include "codecs/jpeg_bands.h"
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <jerror.h>
#include <jpeglib.h>
#include <memory>
#include <span>

// Who hears of libjpeg's progress during a decode.
class IJpegProgressSink {
public:
    virtual ~IJpegProgressSink() = default;
    // left, top, right, bottom in output pixels.
    virtual void Running(uint8_t percent, bool redrawNow, int left, int top, int right, int bottom) = 0;
    // Asked at every report of libjpeg's, before any throttling: true ends the
    // decode as a silent EAbort would.
    virtual bool Stopping() { return false; }
    // Asked before each row is read: true leaves ReadRows with the rows so
    // far, and the decode may go on from the next row later, on any thread.
    virtual bool Yielding() { return false; }
};

class JpegSession {
public:
    // data must outlive the session. With sink, libjpeg's progress is reported.
    explicit JpegSession(std::span<const uint8_t> data, IJpegProgressSink* sink = nullptr);
    ~JpegSession();
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;

    jpeg_decompress_struct& Info() { return info_; }

    // Each call raises EJPEG (EOutOfMemory for exhausted memory) when libjpeg
    // fails, and whatever a progress handler raised.
    void ReadHeader();
    bool HasMultipleScans();
    void CalcOutputDimensions();
    void StartDecompress();
    int ConsumeInput();
    void StartOutput(int scan);
    // How rows reach the bitmap: as libjpeg gives them, or converted through
    // one row buffer from four-component output, which no bitmap holds as it
    // comes, to colour or to an index of the gray levels below.
    enum class Rows { AsGiven, CmykToBgr, CmykToGray };
    // Reads rows until output_scanline reaches output_height, row i to
    // firstRow + i * pitch. With bands above 1 the rows come from up to that
    // many decompressors side by side, one horizontal band each, where the
    // output is the same as from one (codecs/jpeg_bands.h); the session itself
    // decodes the last band, so FinishDecompress follows as after one decode.
    // Returns the bands the rows came in, or 0 when the listener yielded
    // first: every band then stops at its next row, and the next call goes on
    // from there, on new threads of whichever thread makes it.
    int ReadRows(uint8_t* firstRow, ptrdiff_t pitch, Rows rows = Rows::AsGiven, int bands = 1);
    void FinishOutput();
    void FinishDecompress();

    // Rows of the bitmap written so far (the most of any output pass).
    int RowsWritten() const { return rowsWritten_; }

    // What a decode in bands (codecs/jpeg_bands.cpp) does with its sessions.
    // A band's thread calls the session that decodes its band (this one for
    // the last band) and StartAnother of this one. This one's target and
    // listener change only on the thread of ReadRows, before the bands start
    // and after they end, as the last band reads them meanwhile.

    // Where ReadRows puts the rows: row y at firstRow + y * pitch.
    struct RowTarget {
        uint8_t* firstRow = nullptr;
        ptrdiff_t pitch = 0;
        Rows rows = Rows::AsGiven;
    };
    const RowTarget& Target() const { return target_; }
    void SetTarget(const RowTarget& target) { target_ = target; }
    // Another decompressor of the same bytes, set up as this one and started:
    // its rows come out the same, once it has a target. Reads only what stays
    // put once this one has started, so it may run beside this one's decode.
    // Raises as StartDecompress does, and EJPEG for an output of another size.
    std::unique_ptr<JpegSession> StartAnother(IJpegProgressSink* sink, size_t memoryLimit) const;
    // Passes over count rows without writing them; their entropy-coded data is
    // still decoded.
    void SkipRows(int count);
    // Reads rows to the target until output_scanline reaches end, or the
    // listener yields.
    void ReadRowsTo(JDIMENSION end);
    // The listener and what it was last told: when it was last asked (the
    // clock's ticks), the percentage and the row the report reached. The bands
    // go on from there, so that their reports follow this session's.
    struct Listening {
        IJpegProgressSink* sink = nullptr;
        uint32_t lastCheck = 0;
        int lastPercent = 0;
        int lastRow = 0;
    };
    // The bands report for the whole picture while standIn hears this
    // session, which decodes the last band.
    Listening LendListener(IJpegProgressSink* standIn);
    // rowsWritten: those of the whole picture, as the bands count them.
    void TakeListenerBack(const Listening& listening, int rowsWritten);

    // Another listener from here on (none: nobody hears). Its reports start
    // afresh, as those of a decode of its own would: the first comes no sooner
    // than the monitor's interval, and spans the rows from the top.
    void SetSink(IJpegProgressSink* sink);
    // Stops the progress monitor (output-size queries decode nothing).
    void DropProgress() { info_.progress = nullptr; }
    // What libjpeg's whole-image buffers may take, in bytes; beyond it the
    // decode fails with the report for a picture too large for memory.
    void SetMemoryLimit(size_t bytes);
    // Raises EJPEG when a picture reaches more scans than any real file has
    // (fewer for larger pictures, as each scan costs a pass over the picture).
    void CheckScanCount(int scanNumber);
    // Raises EJPEG for a libjpeg message code, as a libjpeg failure would;
    // cause is libjpeg's text for it, parameters filled in (by default the
    // table's text as it stands).
    [[noreturn]] static void Raise(int msgCode, const char* cause = nullptr);

    // One CMYK pixel as blue, green, red. Adobe writes CMYK inverted (0 is full
    // ink), as most CMYK files are; others hold plain ink values.
    static void CmykToBgr(const uint8_t* cmyk, bool inverted, uint8_t* bgr);
    // Gray made from CMYK: kGrayLevels even steps from black to white, as
    // libjpeg's quantiser spaces gray; index i shows GrayLevel(i).
    static constexpr int kGrayLevels = 236;
    static uint8_t GrayLevel(int index);

    // Used by the C callbacks.
    struct Source : jpeg_source_mgr {
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t position = 0;
        bool startOfData = false;
    };
    struct Progress : jpeg_progress_mgr {
        JpegSession* session = nullptr;
        uint32_t lastCheck = 0;
        int lastPercent = 0;
        int lastRow = 0;
    };
    struct Guard {
        jmp_buf jump;
        int msgCode = 0;
        char cause[JMSG_LENGTH_MAX] = {};
        bool failed = false;
        std::exception_ptr pending;
    };
    Guard& GuardState() { return guard_; }
    IJpegProgressSink* Sink() const { return sink_; }

private:
    // The bodies of the calls that enter libjpeg (jpeg_session.cpp).
    struct Steps;
    using Step = void (*)(JpegSession&);
    void Run(Step step);
    [[noreturn]] void Rethrow();
    // The banded decode, or the one left between rows: the bands used, 0 when
    // the listener yielded, or -1, having done nothing, where one decompressor
    // must read every row.
    int ReadInBands(int bands);

    jpeg_decompress_struct info_{};
    jpeg_error_mgr error_{};
    Progress progress_{};
    Source source_{};
    Guard guard_;
    IJpegProgressSink* sink_ = nullptr;
    bool created_ = false;
    int rowsWritten_ = 0;
    // Step arguments and results (steps take the session only).
    int scanArg_ = 0;
    int consumeResult_ = 0;
    RowTarget target_;
    JDIMENSION rowsEnd_ = 0;
    int skipArg_ = 0;
    JSAMPARRAY cmykRow_ = nullptr;
    bool multipleScans_ = false;
    bool yielded_ = false;
    int maxScans_ = 0;
    // A banded decode left between rows.
    jpeg_bands::RunPtr bandRun_;
};
