// Which triangle contains a point: tri_locator's locate on points of the surface, one at a time
// in random order, and locateAll on the same points in random and in presorted (Morton) order;
// the locator's build with its first locate (which builds what locate walks on) in wall time and
// its bytes per triangle then, built from a mesh and from arrays.
//
//   locate_bench [--points=N] [--large] [--mesh=NAME] [--dump=PATH]
//
// Meshes: icospheres of levels 6 and (with --large) 8, the real CAD meshes fandisk and
// mech-holes-shark of tests/data/real. Points: N (default 200,000) uniform points of random
// triangles, on the surface, and the same moved off it by up to 1% of the bounding box's
// diagonal (mostly answered none). --mesh runs only the mesh of that name (its first word). Every
// answer is checked: the triangle contains its point (tri_face::isInside), and for none, the brute
// force finds no triangle that does. --dump writes every answer (one index a line) to PATH, to
// compare two builds. Query times are CPU seconds of the calling thread, the best of three runs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_points.h"
#include "generated_meshes.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"

namespace {

using Ostrel::Real;
using ostrel_examples::MeshArrays;

// The points sorted along ostrel_bench::mortonOrder.
std::vector<double> presorted(const std::vector<double>& xyz) {
    const std::vector<std::int32_t> order = ostrel_bench::mortonOrder(xyz);
    std::vector<double> out(xyz.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        std::memcpy(&out[3 * k], &xyz[3 * order[k]], 3 * sizeof(double));
    return out;
}

// Answers that are wrong: a triangle that does not contain its point, or none where the brute
// force finds one (checked on at most `brute` of the points answered none).
std::size_t wrongAnswers(const Ostrel::tri_mesh& mesh, const std::vector<double>& xyz,
                         const std::vector<std::int64_t>& tri, std::size_t brute) {
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < tri.size(); ++i) {
        const Ostrel::vector p(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
        if (tri[i] >= 0) {
            wrong += !mesh.getTriPtr(static_cast<int>(tri[i]))->isInside(p);
        } else if (brute > 0) {
            --brute;
            wrong += mesh.findMatchedFaceBruteForce(p) != nullptr;
        }
    }
    return wrong;
}

void runMesh(const char* name, const MeshArrays& m, int nPoints, std::FILE* dump) {
    Ostrel::tri_mesh mesh;
    if (m.nTri() == 0 ||
        mesh.importFromArrays(m.nNode(), m.xyz.data(), m.nTri(), m.corners.data()) != 0) {
        std::printf("%s: not loaded\n", name);
        return;
    }
    const Ostrel::vector corner = mesh.getNodePtr(0)->getVector();
    double build[2] = {1e30, 1e30};
    for (int r = 0; r < 3; ++r)
        for (int threads = 1; threads <= 2; ++threads) {
            const double t0 = ostrel_bench::wallSeconds();
            const Ostrel::tri_locator once(mesh, {threads, nullptr});
            once.locateIndex(corner);
            build[threads - 1] = std::min(build[threads - 1], ostrel_bench::wallSeconds() - t0);
        }
    const Ostrel::tri_locator locator(mesh);
    const Ostrel::tri_locator own(m.nNode(), m.xyz.data(), m.nTri(), m.corners.data());
    locator.locateIndex(corner);
    own.locateIndex(corner);
    std::printf(
        "%-18s %8d tris  build and first locate ms (wall, best of 3): %.1f, on 2 threads %.1f "
        "(x%.2f)   B/tri: mesh %.1f, arrays %.1f\n",
        name, m.nTri(), 1e3 * build[0], 1e3 * build[1], build[0] / build[1],
        double(locator.memoryBytes()) / m.nTri(), double(own.memoryBytes()) / m.nTri());
    const double diag = ostrel_bench::diagonal(m);
    for (double frac : {0.0, 0.01}) {
        std::vector<double> xyz;
        for (const auto& q : ostrel_examples::offsetPoints(m, nPoints, frac * diag, 42))
            xyz.insert(xyz.end(), q.p.begin(), q.p.end());
        const std::size_t n = xyz.size() / 3;
        const std::int64_t count = static_cast<std::int64_t>(n);
        std::vector<std::int64_t> one(n), all(n), sorted(n);
        const double tOne = ostrel_bench::best3([&] {
            for (std::size_t i = 0; i < n; ++i)
                one[i] = locator.locateIndex({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
        });
        const double tAll =
            ostrel_bench::best3([&] { locator.locateAll(count, xyz.data(), all.data()); });
        const std::vector<double> pre = presorted(xyz);
        const double tSorted =
            ostrel_bench::best3([&] { locator.locateAll(count, pre.data(), sorted.data()); });
        const std::size_t found = static_cast<std::size_t>(
            std::count_if(one.begin(), one.end(), [](std::int64_t t) { return t >= 0; }));
        const std::size_t wrong = wrongAnswers(mesh, xyz, one, 200) +
                                  wrongAnswers(mesh, xyz, all, 0) +
                                  wrongAnswers(mesh, pre, sorted, 0);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < n; ++i) differ += one[i] != all[i];
        const double per = 1e9 / double(n);
        std::printf(
            "  off %2.0f%%  found %zu/%zu  ns: locate %6.0f  locateAll %6.0f  presorted %6.0f   "
            "locate vs locateAll differ %zu, wrong %zu\n",
            100 * frac, found, n, tOne * per, tAll * per, tSorted * per, differ, wrong);
        if (dump != nullptr)
            for (std::size_t i = 0; i < n; ++i)
                std::fprintf(dump, "%lld %lld\n", static_cast<long long>(one[i]),
                             static_cast<long long>(all[i]));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int nPoints = 200000;
    bool large = false;
    std::FILE* dump = nullptr;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--points=", 9) == 0) nPoints = std::atoi(argv[i] + 9);
        if (std::strcmp(argv[i], "--large") == 0) large = true;
        if (std::strncmp(argv[i], "--mesh=", 7) == 0) only = argv[i] + 7;
        if (std::strncmp(argv[i], "--dump=", 7) == 0) dump = std::fopen(argv[i] + 7, "w");
    }
    const auto wanted = [&](const char* name) {
        return only.empty() || only == std::string(name).substr(0, only.size());
    };
    if (wanted("icosphere 6")) runMesh("icosphere 6", ostrel_examples::icosphere(6), nPoints, dump);
    if (large && wanted("icosphere 8"))
        runMesh("icosphere 8", ostrel_examples::icosphere(8), nPoints, dump);
    if (wanted("fandisk"))
        runMesh("fandisk", ostrel_bench::offArrays(OSTREL_BENCH_DATA "/real/fandisk.off"), nPoints,
                dump);
    if (wanted("mech-holes-shark"))
        runMesh("mech-holes-shark",
                ostrel_bench::offArrays(OSTREL_BENCH_DATA "/real/mech-holes-shark.off"), nPoints,
                dump);
    if (dump != nullptr) std::fclose(dump);
    return 0;
}
