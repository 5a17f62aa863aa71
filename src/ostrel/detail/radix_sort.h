// Private (never installed): a stable least-significant-digit radix sort of (key, value) pairs
// on unsigned integer keys.
#ifndef OSTREL_DETAIL_RADIX_SORT_H
#define OSTREL_DETAIL_RADIX_SORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "ostrel/detail/large_block.h"
#include "ostrel/detail/parallel.h"

namespace Ostrel {
namespace detail {

// Sorts `key` ascending on its low `bits` bits (the other bits must be 0), carrying `value`
// along (value[i] belongs to key[i]); equal keys keep their order. 11 bits per pass, the
// histograms of every pass counted in one read of the keys, and a pass whose digit is the same
// for every key skipped. Linear in the number of keys; two more arrays of the same size.
template <class Key, class Value>
void radixSort(std::vector<Key>& key, std::vector<Value>& value, int bits) {
    const std::size_t n = key.size();
    if (n < 2 || bits <= 0) return;
    const int kDigit = 11;
    const std::size_t kBuckets = std::size_t(1) << kDigit;
    const int passes = (bits + kDigit - 1) / kDigit;
    std::vector<std::size_t> count(kBuckets * static_cast<std::size_t>(passes), 0);
    for (std::size_t i = 0; i < n; ++i)
        for (int pass = 0; pass < passes; ++pass)
            ++count[kBuckets * pass + ((key[i] >> (kDigit * pass)) & (kBuckets - 1))];
    std::vector<Key> key2;
    std::vector<Value> value2;
    assignLarge(key2, n, Key());
    assignLarge(value2, n, Value());
    for (int pass = 0; pass < passes; ++pass) {
        std::size_t* c = count.data() + kBuckets * pass;
        const int shift = kDigit * pass;
        if (c[(key[0] >> shift) & (kBuckets - 1)] == n) continue;  // one digit for all
        std::size_t sum = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const std::size_t k = c[b];
            c[b] = sum;
            sum += k;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = c[(key[i] >> shift) & (kBuckets - 1)]++;
            key2[at] = key[i];
            value2[at] = value[i];
        }
        key.swap(key2);
        value.swap(value2);
    }
}

/// The order that sorts `key` ascending on its low `bits` bits (at most 32, the others 0), equal
/// keys by index: order[k] is the index of the k-th key. On `threads` threads (threadCount): the
/// threads spread the keys by their top 8 bits into 256 buckets (counted, then spread, range by
/// range) and sort the buckets on the other bits; both steps are stable, so the order is that of
/// one stable sort, the same for any number of threads. `key` is left in an unspecified state.
inline std::vector<std::int32_t> sortedOrder(std::vector<std::uint32_t>& key, int bits,
                                             int threads) {
    const std::size_t count = key.size();
    std::vector<std::int32_t> order;
    assignLarge(order, count, 0);
    if (threadCount(threads, 64) == 1) {
        std::iota(order.begin(), order.end(), 0);
        radixSort(key, order, bits);
        return order;
    }
    const int rest = std::max(0, bits - 8);  // the bits sorted within a bucket
    // The spread on the threads, range by range of the keys: range r's keys of bucket b go
    // behind those of the ranges before it, each range's in its order, as one pass would lay them.
    const std::int64_t n = static_cast<std::int64_t>(count), range = std::int64_t(1) << 16;
    std::vector<std::size_t> at(256 * static_cast<std::size_t>(n / range + 1), 0);
    forRanges(
        n, range, threads,
        [&](std::int64_t first, std::int64_t last) {
            std::size_t* c = &at[256 * static_cast<std::size_t>(first / range)];
            for (std::int64_t i = first; i < last; ++i) ++c[key[i] >> rest];
        },
        nullptr);
    std::vector<std::size_t> start(257, count);
    std::size_t sum = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        start[b] = sum;
        for (std::size_t r = b; r < at.size(); r += 256) {
            const std::size_t k = at[r];
            at[r] = sum;
            sum += k;
        }
    }
    {
        std::vector<std::uint32_t> spread;
        assignLarge(spread, count, 0u);
        forRanges(
            n, range, threads,
            [&](std::int64_t first, std::int64_t last) {
                std::size_t* to = &at[256 * static_cast<std::size_t>(first / range)];
                for (std::int64_t i = first; i < last; ++i) {
                    const std::size_t p = to[key[i] >> rest]++;
                    spread[p] = key[i] & ((std::uint32_t(1) << rest) - 1);
                    order[p] = static_cast<std::int32_t>(i);
                }
            },
            nullptr);
        key.swap(spread);
    }
    forRanges(
        256, 4, threads,
        [&](std::int64_t first, std::int64_t last) {
            std::vector<std::uint32_t> k;
            std::vector<std::int32_t> v;
            for (std::int64_t b = first; b < last; ++b) {
                const std::size_t s = start[b], e = start[b + 1];
                if (e - s < 2) continue;
                k.assign(key.begin() + s, key.begin() + e);
                v.assign(order.begin() + s, order.begin() + e);
                radixSort(k, v, rest);
                std::copy(v.begin(), v.end(), order.begin() + s);
            }
        },
        nullptr);
    return order;
}

}  // namespace detail
}  // namespace Ostrel

#endif
