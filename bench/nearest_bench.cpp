// The nearest triangle of points off the surface: tri_locator's search beside the wide tree of
// src/ostrel/locator/bvh.h built from the same arrays, on the same points in the same run, every
// answer compared (triangle and distance, bit for bit).
//
//   nearest_bench [--points=N] [--large] [--scalar]
//
// Meshes: icospheres of levels 6 and (with --large) 8, the real CAD meshes fandisk and
// mech-holes-shark of tests/data/real; points: N (default 200,000) uniform points of random
// triangles moved along the normal by up to 1% and 5% of the bounding box's diagonal, in random
// order. Timed: nearest one point at a time in that order; nearestAll (the locator's batch call,
// and the tree's after the same Morton sort, the sort included); the builds, in wall time (the
// tree's on one and on two threads, checked to be the same tree). --scalar forces the tree's
// portable kernels. Query times are CPU seconds of the calling thread, the best of three runs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

#include "bench_points.h"
#include "generated_meshes.h"
#include "ostrel/locator/bvh.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"

namespace {

using Ostrel::Real;
using Ostrel::locator::Bvh;
using ostrel_examples::MeshArrays;

void runMesh(const char* name, const MeshArrays& m, int nPoints) {
    Ostrel::tri_mesh mesh;
    if (m.nTri() == 0 ||
        mesh.importFromArrays(m.nNode(), m.xyz.data(), m.nTri(), m.corners.data()) != 0) {
        std::printf("%s: not loaded\n", name);
        return;
    }
    std::vector<std::int32_t> corners(m.corners.begin(), m.corners.end());
    double t0 = ostrel_bench::wallSeconds();
    const Ostrel::tri_locator locator(mesh);
    const double oldBuild = ostrel_bench::wallSeconds() - t0;
    t0 = ostrel_bench::wallSeconds();
    const Bvh tree = Bvh::build(m.nNode(), m.xyz.data(), m.nTri(), corners.data());
    const double newBuild = ostrel_bench::wallSeconds() - t0;
    t0 = ostrel_bench::wallSeconds();
    const Bvh tree2 = Bvh::build(m.nNode(), m.xyz.data(), m.nTri(), corners.data(), 2);
    const double newBuild2 = ostrel_bench::wallSeconds() - t0;
    std::printf(
        "%-18s %8d tris  build ms (wall): locator %.1f, tree %.1f, tree on 2 threads %.1f "
        "(%s); tree B/tri: %.1f index + %.1f geometry\n",
        name, m.nTri(), 1e3 * oldBuild, 1e3 * newBuild, 1e3 * newBuild2,
        tree2.sameTree(tree) ? "same tree" : "TREES DIFFER", double(tree.treeBytes()) / m.nTri(),
        double(tree.geometryBytes()) / m.nTri());
    const double diag = ostrel_bench::diagonal(m);
    for (double frac : {0.01, 0.05}) {
        const auto pts = ostrel_examples::offsetPoints(m, nPoints, frac * diag, 42);
        const auto vecs = ostrel_bench::toVectors(pts);
        std::vector<double> flat;
        for (const auto& q : pts) flat.insert(flat.end(), q.p.begin(), q.p.end());
        const std::size_t n = pts.size();
        std::vector<Ostrel::tri_location> oldAns(n);
        std::vector<Bvh::Answer> newAns(n);
        const double oldOne = ostrel_bench::best3([&] {
            for (std::size_t i = 0; i < n; ++i) oldAns[i] = locator.nearest(vecs[i]);
        });
        const double newOne = ostrel_bench::best3([&] {
            for (std::size_t i = 0; i < n; ++i) newAns[i] = tree.nearest(&flat[3 * i]);
        });
        std::vector<Ostrel::tri_location> oldAll(n);
        const double oldBatch = ostrel_bench::best3(
            [&] { locator.nearestAll(static_cast<int>(n), vecs.data(), oldAll.data()); });
        std::vector<std::int64_t> allTri(n);
        std::vector<double> allDist(n);
        const double newBatch = ostrel_bench::best3([&] {
            const auto order = ostrel_bench::mortonOrder(flat);
            std::vector<double> sorted(3 * n);
            for (std::size_t k = 0; k < n; ++k)
                std::memcpy(&sorted[3 * k], &flat[3 * order[k]], 3 * sizeof(double));
            std::vector<std::int64_t> tri(n);
            std::vector<double> dist(n);
            tree.nearestAll(static_cast<std::int64_t>(n), sorted.data(), HUGE_VAL, tri.data(),
                            dist.data());
            for (std::size_t k = 0; k < n; ++k) {
                allTri[order[k]] = tri[k];
                allDist[order[k]] = dist[k];
            }
        });
        std::size_t disagree = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const bool same = oldAns[i].index == newAns[i].tri &&
                              oldAns[i].distance == newAns[i].distance &&
                              oldAll[i].index == allTri[i] && oldAll[i].distance == allDist[i];
            disagree += !same;
        }
        const double per = 1e9 / double(n);
        std::printf(
            "  %2.0f%%  nearest ns: locator %7.0f  tree %7.0f  (x%.2f)   nearestAll ns: "
            "locator %7.0f  tree %7.0f  (x%.2f)   disagreements %zu\n",
            100 * frac, oldOne * per, newOne * per, oldOne / newOne, oldBatch * per, newBatch * per,
            oldBatch / newBatch, disagree);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int nPoints = 200000;
    bool large = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--points=", 9) == 0) nPoints = std::atoi(argv[i] + 9);
        if (std::strcmp(argv[i], "--large") == 0) large = true;
        if (std::strcmp(argv[i], "--scalar") == 0) Ostrel::locator::forceScalarKernels(true);
    }
    std::printf("tree kernels: %s\n", Ostrel::locator::usingAvx2Kernels() ? "AVX2" : "portable");
    runMesh("icosphere 6", ostrel_examples::icosphere(6), nPoints);
    if (large) runMesh("icosphere 8", ostrel_examples::icosphere(8), nPoints);
    runMesh("fandisk", ostrel_bench::offArrays(OSTREL_BENCH_DATA "/real/fandisk.off"), nPoints);
    runMesh("mech-holes-shark",
            ostrel_bench::offArrays(OSTREL_BENCH_DATA "/real/mech-holes-shark.off"), nPoints);
    return 0;
}
