#pragma once
// What a JPEG decode depends on besides the file's bytes. The numbers are the
// item indexes of the window's option controls, which hold the settings.
#include <cstdint>

enum class JpegScale : uint8_t { Full = 0, Half = 1, Quarter = 2, Eighth = 3 };
enum class JpegPixelFormat : uint8_t { Bits24 = 0, Bits8 = 1 };
enum class JpegPerformance : uint8_t { Quality = 0, Speed = 1 };

struct JpegSettings {
    JpegScale scale = JpegScale::Full;
    JpegPixelFormat pixelFormat = JpegPixelFormat::Bits24;
    bool grayscale = false;
    JpegPerformance performance = JpegPerformance::Quality;
    bool progressiveDisplay = false;
    bool blockSmoothing = true;
    bool operator==(const JpegSettings&) const = default;
};
