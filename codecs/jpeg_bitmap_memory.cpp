#include "codecs/jpeg_bitmap_memory.h"
#include "platform/system.h"
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <malloc.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace jpeg_memory {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this the heap is as fast as anything, and reuse gains nothing.
constexpr size_t kLargeBitmap = size_t(4) << 20;
// A kept block larger than the request by more than this is not reused: it
// would hold memory the picture does not need.
constexpr size_t kReuseSlack = size_t(16) << 20;
// From this size a fresh block is faulted in from a second thread as well.
constexpr size_t kPrefaultFrom = size_t(32) << 20;
constexpr size_t kPrefaultStep = size_t(4) << 20;

// One mapping, unmapped by its last owner: the block, and a prefaulter still
// at work on it.
struct Mapping {
    void* base = nullptr;
    size_t length = 0;
    std::atomic<bool> stopPrefault{false};
    Mapping(void* b, size_t l) : base(b), length(l) {}
    ~Mapping() { ::munmap(base, length); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
};

// Faults a fresh block in from its end towards its start while the decoder
// writes rows from the start: where a machine's first touch of memory costs
// more than the decode (fresh pages of a virtual machine), the two halves are
// paid side by side. Populating writes nothing, so meeting the decoder's rows
// is harmless. Nobody waits for the thread: lowered, on a busy machine it may
// not run for a long while, so it holds the mapping until it ends.
void Prefault(const std::shared_ptr<Mapping>& mapping, uint8_t* data, size_t length)
{
    std::thread([mapping, data, length] {
        // Behind everything else: the window's own start and the decode come first.
        System::LowerThisThread();
        for (size_t end = length; end > 0 && !mapping->stopPrefault;) {
            const size_t start = end > kPrefaultStep ? end - kPrefaultStep : 0;
            // Kernels before 5.14 do not know the advice: then the decoder pays alone.
            if (::madvise(data + start, end - start, MADV_POPULATE_WRITE) != 0) return;
            end = start;
        }
    }).detach();
}

struct Block {
    std::shared_ptr<Mapping> mapping;
    uint8_t* data = nullptr;
    size_t capacity = 0; // usable bytes from data
};

std::mutex g_lock;
Block g_kept;

void Unmap(Block& b)
{
    if (b.mapping) b.mapping->stopPrefault = true;
    b = Block{};
}

// A block of at least size bytes starting on a huge-page boundary. It ends at
// the page after size, not at the next huge page: a huge page begun and left
// mostly unused would count whole in the process's memory.
Block Map(size_t size)
{
    Block b;
    const size_t page = size_t(std::max(::sysconf(_SC_PAGESIZE), 1L));
    const size_t capacity = (size + page - 1) / page * page;
    const size_t length = capacity + kHugePage;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return b;
    // Pointer arithmetic, not an integer made a pointer, so the optimiser keeps its provenance.
    const size_t head = (kHugePage - reinterpret_cast<uintptr_t>(p) % kHugePage) % kHugePage;
    uint8_t* const aligned = static_cast<uint8_t*>(p) + head;
    // Trim the unaligned head and the unused tail so the mapping is exactly capacity.
    if (head) ::munmap(p, head);
    const size_t tail = length - head - capacity;
    if (tail) ::munmap(aligned + capacity, tail);
    try {
        b.mapping = std::make_shared<Mapping>(aligned, capacity);
    } catch (const std::bad_alloc&) {
        ::munmap(aligned, capacity);
        return b;
    }
    b.data = aligned;
    b.capacity = capacity;
#ifdef MADV_HUGEPAGE
    ::madvise(aligned, capacity, MADV_HUGEPAGE);
#endif
    return b;
}

// The physical memory of the machine; a bitmap beyond half of it would only
// push the system into swapping or the out-of-memory killer.
size_t MemoryLimit()
{
    static const size_t limit = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0) return size_t(1) << 32;
        return size_t(pages) / 2 * size_t(pageSize);
    }();
    return limit;
}

void FreeBlock(void* info)
{
    Block* b = static_cast<Block*>(info);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        std::swap(*b, g_kept);
    }
    Unmap(*b);
    delete b;
}

} // namespace

QImage AllocateBitmap(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0) return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const size_t rowBytes = (size_t(width) * size_t(depth) / 8 + 3) & ~size_t(3);
    if (rowBytes > size_t(INT32_MAX)) return QImage();
    const size_t size = rowBytes * size_t(height);
    if (size / rowBytes != size_t(height) || size > MemoryLimit()) return QImage();

    if (size < kLargeBitmap) {
        QImage image(width, height, format);
        return image;
    }

    auto* block = new Block;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_kept.data && g_kept.capacity >= size && g_kept.capacity - size <= kReuseSlack) std::swap(*block, g_kept);
    }
    if (!block->data) {
        // Give the kept block back before mapping, so both never count at once.
        ReleaseCache();
        *block = Map(size);
        if (!block->data) {
            delete block;
            return QImage();
        }
        if (block->capacity >= kPrefaultFrom) {
            try {
                Prefault(block->mapping, block->data, block->capacity);
            } catch (const std::exception&) {
                // No thread to spare: the decoder faults the block in alone.
            }
        }
    }
    QImage image(block->data, width, height, qsizetype(rowBytes), format, FreeBlock, block);
    if (image.isNull()) FreeBlock(block);
    return image;
}

std::shared_ptr<uint8_t> AllocateBytes(size_t size)
{
    if (size == 0 || size > MemoryLimit()) return nullptr;
    if (size < kLargeBitmap) {
        uint8_t* p = new (std::nothrow) uint8_t[size];
        if (!p) return nullptr;
        return std::shared_ptr<uint8_t>(p, std::default_delete<uint8_t[]>());
    }
    auto* block = new Block(Map(size));
    if (!block->data) {
        delete block;
        return nullptr;
    }
    return std::shared_ptr<uint8_t>(block->data, [block](uint8_t*) {
        Unmap(*block);
        delete block;
    });
}

void ReleaseCache()
{
    Block b;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        std::swap(b, g_kept);
    }
    Unmap(b);
}

void KeepFreedBuffers()
{
    // Blocks up to this size come from the heap, and this much free memory at
    // its top stays: a 24 MP 4:4:4 picture's coefficients (144 MB) fit.
    // Larger ones are mapped and unmapped as before.
    constexpr int kKept = 256 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kKept);
    ::mallopt(M_TRIM_THRESHOLD, kKept);
}

} // namespace jpeg_memory
