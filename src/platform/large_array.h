// Uninitialised arrays for large working buffers. From 2 MiB up an array is placed on a 2 MiB
// boundary, so that a user whose accesses scatter over it (a transposing pass, say) may ask
// for it to be backed by huge pages (advise_huge_pages), which then miss the address
// translation cache far less often. The advice is not given by default: where accesses are
// local, a huge-page fault, which clears 2 MiB at once and may first wait for the kernel to
// compact memory, costs more than it saves (measured on the Delaunay triangulation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

// bytes of uninitialised memory (aligned to 2 MiB from 2 MiB up, else to a 64-byte cache
// line), or std::bad_alloc.
void* allocate_large(size_t bytes);
void free_large(void* p) noexcept;

// Advises huge pages for the whole 2 MiB blocks inside [p, p + bytes), before the memory is
// first touched: an array from allocate_large, or a standard container's storage.
void advise_huge_pages(void* p, size_t bytes) noexcept;

// Writes one byte of every huge page of an array from allocate_large, the pages spread over
// the threads. For arrays that every thread then starts writing at once all over: left to
// them, each page would be cleared by one thread while the others wait for it.
void touch_huge_pages(void* p, size_t bytes);

template <class T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    LargeArray() = default;
    explicit LargeArray(size_t n) : data_(static_cast<T*>(allocate_large(bytes_for(n)))), size_(n) {}

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return data_.get()[i]; }
    const T& operator[](size_t i) const { return data_.get()[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

    // Keeps only the first n values (the memory stays allocated until the array is freed).
    void truncate(size_t n) {
        if (n < size_) size_ = n;
    }

    void swap(LargeArray& o) noexcept {
        data_.swap(o.data_);
        std::swap(size_, o.size_);
    }

private:
    static size_t bytes_for(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return n * sizeof(T);
    }
    struct Free {
        void operator()(T* p) const noexcept { free_large(p); }
    };
    std::unique_ptr<T, Free> data_;
    size_t size_ = 0;
};

}  // namespace platform
