// The transfer operator beside the searches it is built from and the transfer it stands for,
// and the memory of a locator built from arrays: one thread, thread CPU seconds (the best of
// three), so that other processes on the machine do not count.
//
// Run: build/bench/bench/operator_bench [--level L] [--points N] [--offset F]
// (defaults: the icosphere of level 8, 1.3M triangles; 10^6 points moved off it along the normal
// by up to F = 1% of the bounding-box diagonal).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench_points.h"
#include "generated_meshes.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_transfer.h"
#include "ostrel/trimesh_transfer_operator.h"

namespace {

using namespace Ostrel;
using ostrel_bench::residentBytes;
using ostrel_bench::threadSeconds;

double bestOf(int runs, const std::function<void()>& run) {
    double best = 1e300;
    for (int k = 0; k < runs; ++k) {
        const double t0 = threadSeconds();
        run();
        best = std::min(best, threadSeconds() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int level = 8, n = 1000000;
    double offset = 0.01;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--level") == 0) level = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--points") == 0) n = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--offset") == 0) offset = std::atof(argv[i + 1]);
    }
    const ostrel_examples::MeshArrays a = ostrel_examples::icosphere(level);
    const double diagonal = 2 * std::sqrt(3.0);
    std::printf(
        "icosphere %d: %d triangles, %d nodes; %d points up to %g of the diagonal off it\n\n",
        level, a.nTri(), a.nNode(), n, offset);

    // Memory of the locator built from arrays: its count, and the resident growth once built.
    const double before = residentBytes();
    const double t0 = threadSeconds();
    auto owned = std::make_unique<tri_locator>(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
    const double build = threadSeconds() - t0;
    const double resident = residentBytes() - before;
    std::printf(
        "| locator from arrays | build s | bytes per triangle (counted) | resident per triangle "
        "|\n");
    std::printf("|---|---|---|---|\n| icosphere %d | %.3f | %.1f | %.1f |\n\n", level, build,
                double(owned->memoryBytes()) / a.nTri(), resident / a.nTri());

    tri_mesh mesh;
    if (mesh.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data()) != 0) return 1;
    const tri_locator locator(mesh);
    std::vector<Real> xyz;
    std::vector<vector> pts;
    for (const auto& p : ostrel_examples::offsetPoints(a, n, offset * diagonal, 3)) {
        xyz.insert(xyz.end(), p.p.begin(), p.p.end());
        pts.push_back(vector(p.p[0], p.p[1], p.p[2]));
    }
    std::vector<Real> field(a.nNode());
    for (int k = 0; k < a.nNode(); ++k)
        field[k] = std::sin(3 * a.xyz[3 * k]) * std::cos(2 * a.xyz[3 * k + 1]) + a.xyz[3 * k + 2];

    std::vector<std::int64_t> tri(n);
    std::vector<Real> weight(3 * static_cast<std::size_t>(n)), values(n), back(a.nNode());
    tri_batch_answers answers;
    answers.triangle = tri.data();
    answers.weight = weight.data();
    const double nearest = bestOf(3, [&] { locator.nearestAll(n, xyz.data(), answers); });
    tri_transfer_operator w;
    const double make =
        bestOf(3, [&] { w = transferOperator(locator, FieldSite::node, n, xyz.data()); });
    const double transfer = bestOf(
        3, [&] { transferNodalField(locator, field.data(), 1, n, pts.data(), values.data()); });
    const double apply = bestOf(5, [&] { w.apply(field.data(), 1, values.data()); });
    const double transposed = bestOf(5, [&] { w.applyTransposed(values.data(), 1, back.data()); });
    std::printf("| step, %d points | seconds | against |\n|---|---|---|\n", n);
    std::printf("| nearestAll (triangle, weights) | %.3f | |\n", nearest);
    std::printf("| transferOperator, nodal | %.3f | %.2fx nearestAll |\n", make, make / nearest);
    std::printf("| transferNodalField, one component | %.3f | |\n", transfer);
    std::printf("| apply, one component | %.4f | %.0fx cheaper than the transfer |\n", apply,
                transfer / apply);
    std::printf("| applyTransposed, one component | %.4f | %.2fx apply |\n", transposed,
                transposed / apply);
    return 0;
}
