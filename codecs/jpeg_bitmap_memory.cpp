#include "codecs/jpeg_bitmap_memory.h"
#include "platform/system.h"
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <iterator>
#include <jpeglib.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
// libjpeg's objects from this size are mapped and kept; smaller ones come from
// the heap, as fast as anything at that size.
constexpr size_t kDecoderBlock = size_t(1) << 20;

struct Mapping;
// Every live mapping, so that the end can give their pages back first. Under
// its own lock; a mapping leaves the set before it is unmapped, so a range is
// never advised after it was unmapped and perhaps mapped again for something
// else. Unmapping a large block is long work, done outside the lock: a lowered
// thread holding it would hold up the window's next bitmap. Never
// destroyed: a detached prefaulter may free its mapping after static
// destruction has begun.
struct Mappings {
    std::mutex lock;
    std::set<Mapping*> live;
};
Mappings& LiveMappings()
{
    static Mappings* const mappings = new Mappings;
    return *mappings;
}

// One mapping, unmapped by its last owner: the block, and a prefaulter still
// at work on it.
struct Mapping {
    void* base = nullptr;
    size_t length = 0;
    std::atomic<bool> stopPrefault{false};
    Mapping(void* b, size_t l) : base(b), length(l)
    {
        Mappings& m = LiveMappings();
        std::lock_guard<std::mutex> guard(m.lock);
        m.live.insert(this);
    }
    ~Mapping()
    {
        Mappings& m = LiveMappings();
        {
            std::lock_guard<std::mutex> guard(m.lock);
            m.live.erase(this);
        }
        ::munmap(base, length);
    }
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

void Unmap(Block& b)
{
    if (b.mapping) b.mapping->stopPrefault = true;
    b = Block{};
}

std::mutex g_lock;
// The block of the last freed bitmap, for the next one.
Block g_kept;
// libjpeg's large buffers freed, oldest first, within kKeptBudget.
std::vector<Block> g_pool;
size_t g_poolBytes = 0;
// libjpeg's large buffers in use, so that a block freed is known for ours.
std::vector<Block> g_lent;
Stats g_stats;
std::atomic<bool> g_heapBuffers{false};

// Whether a block of capacity serves size without holding much more memory
// than asked for.
bool Fits(size_t capacity, size_t size)
{
    return capacity >= size && capacity - size <= std::min(kReuseSlack, size / 2 + kDecoderBlock);
}

// Takes the pool's block that fits size best, or none. Under g_lock.
Block TakePooled(size_t size)
{
    auto best = g_pool.end();
    for (auto it = g_pool.begin(); it != g_pool.end(); ++it)
        if (Fits(it->capacity, size) && (best == g_pool.end() || it->capacity < best->capacity)) best = it;
    if (best == g_pool.end()) return Block{};
    Block b = std::move(*best);
    g_pool.erase(best);
    g_poolBytes -= b.capacity;
    return b;
}

// Pools b, then gives back the oldest blocks beyond the budget, unmapped once
// the lock is let go.
void Pool(Block b)
{
    std::vector<Block> surplus;
    if (b.capacity > kKeptBudget) {
        Unmap(b);
        return;
    }
    try {
        std::lock_guard<std::mutex> guard(g_lock);
        g_pool.push_back(std::move(b));
        g_poolBytes += g_pool.back().capacity;
        size_t oldest = 0, freed = 0;
        while (g_poolBytes - freed > kKeptBudget) freed += g_pool[oldest++].capacity;
        surplus.assign(std::make_move_iterator(g_pool.begin()),
                       std::make_move_iterator(g_pool.begin() + ptrdiff_t(oldest)));
        g_pool.erase(g_pool.begin(), g_pool.begin() + ptrdiff_t(oldest));
        g_poolBytes -= freed;
    } catch (const std::bad_alloc&) {
        // No room to list it: b is given back, or the budget holds one block more.
    }
    for (Block& s : surplus) Unmap(s);
    Unmap(b);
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
        if (g_kept.data && Fits(g_kept.capacity, size)) std::swap(*block, g_kept);
    }
    if (!block->data) {
        // Give the kept block back before mapping, so both never count at once.
        ReleaseBitmapBlock();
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

void ReleaseBitmapBlock()
{
    Block b;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        std::swap(b, g_kept);
    }
    Unmap(b);
}

void ReleaseCache()
{
    ReleaseBitmapBlock();
    std::vector<Block> pool;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        std::swap(pool, g_pool);
        g_poolBytes = 0;
    }
    for (Block& b : pool) Unmap(b);
}

Stats Kept()
{
    std::lock_guard<std::mutex> guard(g_lock);
    Stats s = g_stats;
    s.bitmapBytes = g_kept.capacity;
    s.keptBytes = g_poolBytes;
    s.keptBlocks = g_pool.size();
    return s;
}

void SetHeapBuffers(bool heap) { g_heapBuffers = heap; }

void DiscardAll()
{
    Mappings& mappings = LiveMappings();
    std::lock_guard<std::mutex> guard(mappings.lock);
    for (Mapping* m : mappings.live) {
        m->stopPrefault = true;
        // A thread still writing meets fresh zero pages: harmless, as the
        // process is about to end.
        ::madvise(m->base, m->length, MADV_DONTNEED);
    }
}

} // namespace jpeg_memory

// libjpeg's memory for its large objects (whole-image coefficient arrays of a
// multi-scan file, tens of megabytes) in place of its own, which is malloc: the
// library calls these through its symbol table, so the program's definitions
// win. Mapped in huge pages and kept within the budget, a block serves the next
// picture without being faulted in page by page again.
extern "C" {

void* jpeg_get_large(j_common_ptr cinfo, size_t size);
void jpeg_free_large(j_common_ptr cinfo, void* object, size_t size);

void* jpeg_get_large(j_common_ptr, size_t size)
{
    using namespace jpeg_memory;
    if (size < kDecoderBlock || g_heapBuffers) return std::malloc(size);
    Block b;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        b = TakePooled(size);
        if (b.data) ++g_stats.reused;
    }
    if (!b.data) {
        b = Map(size);
        if (!b.data) return nullptr;
        std::lock_guard<std::mutex> guard(g_lock);
        ++g_stats.mapped;
    }
    try {
        std::lock_guard<std::mutex> guard(g_lock);
        g_lent.push_back(b);
    } catch (const std::bad_alloc&) {
        Unmap(b);
        return nullptr;
    }
    return b.data;
}

void jpeg_free_large(j_common_ptr, void* object, size_t)
{
    using namespace jpeg_memory;
    Block b;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = std::find_if(g_lent.begin(), g_lent.end(), [object](const Block& l) { return l.data == object; });
        if (it != g_lent.end()) {
            b = std::move(*it);
            g_lent.erase(it);
        }
    }
    if (b.data) Pool(std::move(b));
    else std::free(object);
}

} // extern "C"
