/*
 * Size alone decides between operator new and aligned huge-page memory, so a release must pass the
 * size allocated.
 */
#include "platform/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace korvale::platform {

void* allocate_large(size_t bytes) {
    if (bytes < kHugePageBytes) return ::operator new(bytes);
    // Rounds up to a multiple of the alignment for aligned_alloc: 3 MiB becomes 4 MiB.
    const size_t rounded = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    // True only when the sum above wrapped past SIZE_MAX.
    if (rounded < bytes) throw std::bad_alloc();
    void* p = std::aligned_alloc(kHugePageBytes, rounded);
    if (!p) throw std::bad_alloc();
    (void)::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void release_large(void* p, size_t bytes) noexcept {
    if (bytes < kHugePageBytes) ::operator delete(p);
    else std::free(p);
}

}  // namespace korvale::platform
