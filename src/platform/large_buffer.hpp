// Buffers of megabytes that are filled whole as soon as they are made: a Next's RAM, a
// savestate file read into memory. Memory the process has not used before is faulted
// in page by page as it is first written, and on a virtual machine each 4 KiB fault
// can cost ten microseconds or more, so 4 MiB cost tens of milliseconds before a byte
// of it was useful. A block of 2 MiB or more is therefore placed on 2 MiB boundaries
// and advised for huge pages, where the kernel then faults it in 2 MiB at a time (only
// advice: where it is refused nothing changes but the speed). Zeroing such a block then
// costs a fraction of a millisecond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace korvale::platform {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Memory for `bytes`, on huge-page boundaries and advised for them when that large;
// released with release_large.
void* allocate_large(size_t bytes);
void release_large(void* p, size_t bytes) noexcept;

template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_large(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { release_large(p, n * sizeof(T)); }

    template <class U>
    friend bool operator==(const LargeAllocator&, const LargeAllocator<U>&) noexcept {
        return true;
    }
};

using LargeBytes = std::vector<uint8_t, LargeAllocator<uint8_t>>;

}  // namespace korvale::platform
