#pragma once
// One picture decoded on every core: the rows are cut into horizontal bands,
// and each band has a decompressor of its own over the same bytes, which skips
// to its first row with jpeg_skip_scanlines and writes its rows straight into
// the one bitmap. Skipping still decodes the entropy-coded data above a band,
// so the upper bands are made taller and all bands end together.
//
// Only decodes whose rows do not depend on the rows before them are cut: not
// buffered-image (progressive display) output, not multi-scan files (their
// whole entropy decoding happens in jpeg_start_decompress, which every band
// would repeat), not two-pass quantisation (which jpeg_skip_scanlines refuses)
// and not Floyd-Steinberg dithering (whose error runs from row to row). Those
// decode in one band, as before.
#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <memory>
#include <vector>

class JpegSession;
class JpegBandRun;

namespace jpeg_bands {

// Bands a decode is cut into: the processor's cores, or what a test set.
int Cores();
// 0 gives the machine's count back.
void SetCores(int count);
// For tests: told on a band's thread whenever a band below the top has written
// rows (its index and rows so far), so that a test can wait for the state it
// checks. Set while no decode runs; none by default.
void SetLowerBandHook(void (*hook)(int band, int rows));

// Row boundaries of at most bands bands over height rows: 0, the first row of
// each further band, height. Bands start on multiples of unit rows; a band that
// skips through the rows above it for skipShare of their decoding cost each is
// made that much shorter. A picture too short for two bands gives {0, height}.
std::vector<int> Plan(int height, int unit, int bands, double skipShare);

// What skipping a row costs against decoding it, measured on a 24 MP photo-like
// baseline at each scale (bench/jpeg_bands_bench.cpp): at smaller scales the
// entropy decoding, which skipping repeats, is more of the work.
double SkipShare(const jpeg_decompress_struct& info);

// Rows whose multiples every band starts on: whole rows of MCUs, so skipping
// never decodes part of one, and of the ordered dither's 16-row pattern, which
// the skipped rows do not advance.
int Unit(const jpeg_decompress_struct& info);

// A generous bound on the working buffers of one more decompressor of a started
// single-scan decode, in bytes: sample rows of each component with their
// context, the upsampled rows and the row kept for CMYK conversion.
size_t BandBytes(const jpeg_decompress_struct& info);

// The bands of one session's decode, kept by the session between its calls.
struct RunEnd {
    void operator()(JpegBandRun* run) const;
};
using RunPtr = std::unique_ptr<JpegBandRun, RunEnd>;
// The session's rows, from the first, cut into at most bands bands; none
// where one decompressor must read every row or the picture is too short.
RunPtr Cut(JpegSession& session, int bands);
// Decodes the rows not decoded yet, to the session's target: true when the
// picture is complete, false when the listener yielded first, and the next
// call goes on from there. Raises the failure one decode would have met.
bool Go(JpegBandRun& run);
int Bands(const JpegBandRun& run);

} // namespace jpeg_bands
