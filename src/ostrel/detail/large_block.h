// Allocation of the mesh's large arrays (records, per-node lists): ordinary array new, with
// the kernel asked to back a block of several megabytes by huge pages before it is touched.
#ifndef OSTREL_DETAIL_LARGE_BLOCK_H
#define OSTREL_DETAIL_LARGE_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Ostrel {
namespace detail {

// Blocks from this size on are advised; below it the gain does not pay for the system call.
const std::size_t LARGE_BLOCK_BYTES = std::size_t(4) << 20;

// `bytes` from ::operator new[] (so that array delete, or releaseLarge, returns them). A mesh
// of millions of triangles spends most of its build in page faults on fresh memory; one fault
// per 2 MiB page instead of per 4 KiB page halves that, and releasing the block unmaps fewer
// pages. The advice covers the whole huge pages inside the block and is only a hint: where the
// kernel ignores it (or on other systems) the block is an ordinary one.
inline void* allocateLarge(std::size_t bytes) {
    void* p = ::operator new[](bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= LARGE_BLOCK_BYTES) {
        const std::uintptr_t huge = std::uintptr_t(2) << 20;
        const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    return p;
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
