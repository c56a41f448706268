#include "codecs/picture_budget.h"
#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace picture_budget {
namespace {

constexpr size_t kDefault = size_t(1) << 30;

size_t DefaultLimit()
{
    static const size_t limit = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0) return kDefault;
        return std::min(kDefault, size_t(pages) / 2 * size_t(pageSize));
    }();
    return limit;
}

// Read by the read-ahead threads too.
std::atomic<size_t> g_limit{0};

} // namespace

size_t Limit()
{
    const size_t set = g_limit.load(std::memory_order_relaxed);
    return set ? set : DefaultLimit();
}

void SetLimit(size_t bytes) { g_limit = bytes; }

uint64_t BitmapBytes(int64_t width, int64_t height, int bitsPerPixel)
{
    // Sides of more than 2^31 pixels exist in no bitmap; below that nothing overflows.
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX || bitsPerPixel <= 0) return UINT64_MAX;
    const uint64_t row = (uint64_t(width) * uint64_t(bitsPerPixel) + 31) / 32 * 4;
    return row * uint64_t(height);
}

} // namespace picture_budget
