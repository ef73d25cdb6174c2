/*
 * Allocates large working buffers with std::aligned_alloc, always rounding the size up to a whole
 * multiple of the alignment, which aligned_alloc requires. advise_huge_pages and touch_huge_pages
 * then act on 2 MiB blocks of such a buffer.
 */
#include "platform/large_array.h"

#include "platform/parallel.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace platform {

namespace {
constexpr size_t huge_page = size_t{2} << 20;
constexpr size_t cache_line = 64;
}

void* allocate_large(size_t bytes) {
    if (bytes < huge_page) {
        // Rounds past bytes to the next line multiple, so the size is never zero: 100 gives 128,
        // 64 gives 128 and 0 gives 64.
        const size_t rounded = (bytes + cache_line) / cache_line * cache_line;  // at least one line
        if (void* p = std::aligned_alloc(cache_line, rounded)) return p;
        throw std::bad_alloc();
    }
    const size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    // A size near SIZE_MAX wraps in the rounding and comes out smaller, so it is reported as
    // bad_alloc.
    if (rounded < bytes) throw std::bad_alloc();
    void* p = std::aligned_alloc(huge_page, rounded);
    if (!p) throw std::bad_alloc();
    return p;
}

void free_large(void* p) noexcept { std::free(p); }

void advise_huge_pages(void* p, size_t bytes) noexcept {
    // begin is rounded up and end down, so only whole blocks inside the range are advised: p at 1
    // MiB with 4 MiB bytes gives just [2 MiB, 4 MiB).
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + huge_page - 1) / huge_page * huge_page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) / huge_page * huge_page;
    // Advice only: a refusal changes nothing.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void touch_huge_pages(void* p, size_t bytes) {
    if (bytes < huge_page) return;
    auto* first = static_cast<unsigned char*>(p);
    // Rounded up, so a partly used last block is touched too; with the array's 2 MiB alignment,
    // each write lands in a different block.
    const auto pages = static_cast<int64_t>((bytes + huge_page - 1) / huge_page);
    parallel_for(0, pages, [&](int64_t page) { first[static_cast<size_t>(page) * huge_page] = 0; });
}

}  // namespace platform
