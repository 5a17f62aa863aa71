// Allocation of the mesh's large arrays (records, per-node lists, scratch): ordinary array new,
// with the kernel asked to back the block by huge pages and to fault it in at once.
#ifndef OSTREL_DETAIL_LARGE_BLOCK_H
#define OSTREL_DETAIL_LARGE_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Ostrel {
namespace detail {

// Blocks from this size on get the advice below; under it a block shares its pages with others.
const std::size_t LARGE_BLOCK_BYTES = std::size_t(64) << 10;

// Prepares the block of `bytes` at p for being written whole. A mesh spends most of its build in
// page faults on fresh memory, one per 4 KiB page, each slow where the kernel runs as a guest.
// Every block that is written whole right after it is allocated (record arrays, per-node lists,
// scratch arrays) is therefore prepared in two system calls: the whole 2 MiB pages inside it are
// offered to the kernel as huge pages (one fault each), and then its pages are made present at
// once. Both calls are hints: a kernel that does not know them (or another system) leaves an
// ordinary block, faulted in page by page as it is written.
inline void adviseLarge(void* p, std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= LARGE_BLOCK_BYTES) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
#if defined(MADV_HUGEPAGE)
        const std::uintptr_t huge = std::uintptr_t(2) << 20;
        const std::uintptr_t hugeBegin = (at + huge - 1) & ~(huge - 1);
        const std::uintptr_t hugeEnd = (at + bytes) & ~(huge - 1);
        if (hugeEnd > hugeBegin)
            madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
#endif
        const std::uintptr_t page = 4096;
        const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
        const std::uintptr_t end = (at + bytes) & ~(page - 1);
        const int populateWrite = 23;  // MADV_POPULATE_WRITE (Linux 5.14), absent from old headers
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, populateWrite);
    }
#else
    (void)p;
    (void)bytes;
#endif
}

// `bytes` from ::operator new[] (so that array delete, or releaseLarge, returns them), prepared
// by adviseLarge.
inline void* allocateLarge(std::size_t bytes) {
    void* p = ::operator new[](bytes);
    adviseLarge(p, bytes);
    return p;
}

// Fills the empty vector `v` with n copies of `value` in a block of exactly n elements, prepared
// by adviseLarge before it is first written.
template <class T>
void assignLarge(std::vector<T>& v, std::size_t n, const T& value) {
    v.reserve(n);
    adviseLarge(v.data(), n * sizeof(T));
    v.assign(n, value);
}

// allocateLarge for the nothrow forms of array new: null instead of std::bad_alloc.
inline void* allocateLargeOrNull(std::size_t bytes) noexcept {
    try {
        return allocateLarge(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
inline void releaseLarge(void* p) noexcept { ::operator delete[](p); }

// A scratch array of `n` values of a trivial type from allocateLarge, not initialised; owns
// its block and returns it on destruction.
template <class T>
class LargeBuffer {
public:
    explicit LargeBuffer(std::size_t n) : p_(static_cast<T*>(allocateLarge(n * sizeof(T)))) {}
    ~LargeBuffer() { releaseLarge(p_); }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    T* get() { return p_; }
    // Hands the block over to the caller, who returns it with releaseLarge.
    T* release() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_;
};

}  // namespace detail
}  // namespace Ostrel

#endif
