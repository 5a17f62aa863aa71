// The share of their full sizes at which the heaviest brute-force comparisons of the tests run.
// OSTREL_TEST_SCALE, a number in (0, 1] (1 when unset), lowers it for a run in which the tests
// take many times longer than natively, as under valgrind's memcheck (.ci/valgrind.sh sets it):
// the same assertions, on fewer random points. The normal and the sanitizer runs use the full
// sizes.
#ifndef OSTREL_TESTS_TEST_SCALE_H
#define OSTREL_TESTS_TEST_SCALE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ostrel_test {

// The scale of this run, read once from OSTREL_TEST_SCALE. A value that is not a number in
// (0, 1] stops the program with a message on standard error.
inline double testScale() {
    static const double scale = [] {
        const char* text = std::getenv("OSTREL_TEST_SCALE");
        if (text == nullptr || *text == '\0') return 1.0;
        char* end = nullptr;
        const double s = std::strtod(text, &end);
        if (*end != '\0' || !(s > 0 && s <= 1)) {
            std::fprintf(stderr, "OSTREL_TEST_SCALE=%s is not a number in (0, 1]\n", text);
            std::exit(2);
        }
        return s;
    }();
    return scale;
}

// `full` at the scale of this run, rounded up, and never fewer than `least` (nor more than
// `full`).
inline int scaled(int full, int least = 1) {
    const int n = static_cast<int>(std::ceil(full * testScale()));
    return std::min(full, std::max(n, least));
}

}  // namespace ostrel_test

#endif
