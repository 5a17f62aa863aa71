// Where a record lies in an array: the one test of "is this pointer one of that array's
// records" for the mesh's searches, writers and locations.
#ifndef OSTREL_DETAIL_ARRAY_INDEX_H
#define OSTREL_DETAIL_ARRAY_INDEX_H

#include <cstdint>
#include <functional>

namespace Ostrel {
namespace detail {

// The index of `p` in the array first[0 .. n-1], or -1 when `p` is null, the array is null or
// `p` lies outside it. Pointers into different arrays are ordered by std::less only, so the
// range test uses it.
template <class T>
inline std::int64_t indexInArray(const T* p, const T* first, std::int64_t n) {
    const std::less<const T*> before;
    if (p == nullptr || first == nullptr || n <= 0 || before(p, first) || !before(p, first + n))
        return -1;
    return p - first;
}

}  // namespace detail
}  // namespace Ostrel

#endif
