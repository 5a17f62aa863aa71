// Private (never installed): a stable least-significant-digit radix sort of (key, value) pairs
// on unsigned integer keys.
#ifndef OSTREL_DETAIL_RADIX_SORT_H
#define OSTREL_DETAIL_RADIX_SORT_H

#include <cstddef>
#include <vector>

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
    std::vector<Key> key2(n);
    std::vector<Value> value2(n);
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

}  // namespace detail
}  // namespace Ostrel

#endif
