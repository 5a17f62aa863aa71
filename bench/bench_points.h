// Shared by the benchmarks: the generated point sets of examples/generated_meshes.h as the
// library's vectors.
#ifndef OSTREL_BENCH_BENCH_POINTS_H
#define OSTREL_BENCH_BENCH_POINTS_H

#include <vector>

#include "generated_meshes.h"
#include "ostrel/vector.h"

namespace ostrel_bench {

/// The positions of `pts`, in their order.
inline std::vector<Ostrel::vector> toVectors(const std::vector<ostrel_examples::OffsetPoint>& pts) {
    std::vector<Ostrel::vector> out;
    out.reserve(pts.size());
    for (const auto& q : pts) out.push_back(Ostrel::vector(q.p[0], q.p[1], q.p[2]));
    return out;
}

}  // namespace ostrel_bench

#endif
