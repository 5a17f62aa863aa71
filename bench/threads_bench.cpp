// The batch calls on one thread and on several: locateAll of points on the surface, nearestAll of
// points moved off it, and a nodal field carried to another mesh's nodes, each timed in wall
// time (the best of three) with threads = 1 and with every hardware thread, their answers
// compared bit for bit.
//
//   threads_bench [--points=N] [--threads=T] [--only=NAME] [--smoke] [--markdown]
//
// --only runs one mesh by name (icosphere-8, wavy-1000x1000, box-spheres-10x3) or the transfer
// alone ("transfer"). --points sets the points of the locate and nearest rows (default 1,000,000);
// --threads the threads of the second column (default 0: all hardware threads); --smoke runs small
// meshes once (the CI run); --markdown prints the table as Markdown. Wall time is what a caller
// waits for: run it on a machine that does nothing else, or the other work shows in the figures.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_points.h"
#include "generated_meshes.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_transfer.h"

namespace {

using Ostrel::tri_face;
using Ostrel::tri_location;
using Ostrel::tri_locator;
using Ostrel::tri_mesh;
using Ostrel::vector;
using ostrel_examples::MeshArrays;

struct Options {
    int points = 1000000;
    int threads = 0;
    std::string only;  // one mesh by name, or "transfer"; empty: all
    bool smoke = false;
    bool markdown = false;
} gOpt;

// Wall seconds of the best of three calls of `run` (one in the smoke run).
double bestOf(const std::function<void()>& run) {
    double best = 1e300;
    for (int r = 0; r < (gOpt.smoke ? 1 : 3); ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The threads the second column runs on.
int threadsUsed() {
    return gOpt.threads != 0 ? std::max(1, gOpt.threads)
                             : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

struct Row {
    std::string mesh, call;
    int points;
    double one, many;
    bool same;
};
std::vector<Row> gRows;

void addRow(const std::string& mesh, const std::string& call, int points, double one, double many,
            bool same) {
    gRows.push_back({mesh, call, points, one, many, same});
    std::printf("  %-22s %9d points: %8.3f s on 1 thread, %8.3f s on %d: %.2fx, answers %s\n",
                call.c_str(), points, one, many, threadsUsed(), one / many,
                same ? "identical" : "DIFFER");
}

bool sameBits(const void* a, const void* b, std::size_t bytes) {
    return std::memcmp(a, b, bytes) == 0;
}

// The locations' fields a caller reads, bit for bit.
bool sameLocations(const std::vector<tri_location>& a, const std::vector<tri_location>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].tri != b[i].tri || !sameBits(&a[i].distance, &b[i].distance, sizeof(double)) ||
            !sameBits(a[i].weight, b[i].weight, sizeof a[i].weight) ||
            !sameBits(&a[i].point, &b[i].point, sizeof a[i].point))
            return false;
    return true;
}

using ostrel_bench::toVectors;

void runMesh(const std::string& name, const MeshArrays& a, int nPoints) {
    tri_mesh mesh;
    if (mesh.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data()) != 0)
        std::exit(1);
    const tri_locator loc(mesh);
    std::printf("%s: %d triangles\n", name.c_str(), a.nTri());
    const std::vector<vector> on = toVectors(ostrel_examples::offsetPoints(a, nPoints, 0.0, 11));
    // Off the surface by up to 1% of the bounding box's diagonal.
    const std::vector<vector> off =
        toVectors(ostrel_examples::offsetPoints(a, nPoints, 0.01 * ostrel_bench::diagonal(a), 12));
    std::vector<const tri_face*> f1(on.size()), fn(on.size());
    const double l1 = bestOf([&] { loc.locateAll(nPoints, on.data(), f1.data(), 1); });
    const double ln = bestOf([&] { loc.locateAll(nPoints, on.data(), fn.data(), gOpt.threads); });
    addRow(name, "locateAll", nPoints, l1, ln, f1 == fn);
    std::vector<tri_location> n1(off.size()), nn(off.size());
    const double t1 = bestOf([&] { loc.nearestAll(nPoints, off.data(), n1.data(), 1e300, 1); });
    const double tn =
        bestOf([&] { loc.nearestAll(nPoints, off.data(), nn.data(), 1e300, gOpt.threads); });
    addRow(name, "nearestAll", nPoints, t1, tn, sameLocations(n1, nn));
}

// A nodal field carried from one icosphere to the nodes of the next, end to end: the locator's
// build (on one thread either way) and the transfer.
void runTransfer(int level) {
    const MeshArrays src = ostrel_examples::icosphere(level);
    const MeshArrays dst = ostrel_examples::icosphere(level + 1);
    const std::string name =
        "icosphere-" + std::to_string(level) + "->" + std::to_string(level + 1);
    tri_mesh source, target;
    if (source.importFromArrays(src.nNode(), src.xyz.data(), src.nTri(), src.corners.data()) != 0 ||
        target.importFromArrays(dst.nNode(), dst.xyz.data(), dst.nTri(), dst.corners.data()) != 0)
        std::exit(1);
    std::printf("%s: %d triangles to %d nodes\n", name.c_str(), src.nTri(), dst.nNode());
    std::vector<double> field(static_cast<std::size_t>(src.nNode()));
    for (int k = 0; k < src.nNode(); ++k) field[k] = src.xyz[3 * k] + 2 * src.xyz[3 * k + 2];
    std::vector<double> v1, vn;
    auto carry = [&](int threads, std::vector<double>& values) {
        const tri_locator loc(source);
        Ostrel::transferNodalField(loc, field.data(), 1, target, values, 1e300, threads);
    };
    const double t1 = bestOf([&] { carry(1, v1); });
    const double tn = bestOf([&] { carry(gOpt.threads, vn); });
    addRow(name, "transfer, end to end", dst.nNode(), t1, tn,
           v1.size() == vn.size() && sameBits(v1.data(), vn.data(), v1.size() * sizeof(double)));
}

void printTable() {
    const int t = threadsUsed();
    if (gOpt.markdown)
        std::printf(
            "\n| mesh | call | points | 1 thread (s) | %d threads (s) | speed-up | answers "
            "|\n|---|---|--:|--:|--:|--:|---|\n",
            t);
    else
        std::printf("\n%-20s %-22s %9s %10s %8d thr %8s  %s\n", "mesh", "call", "points",
                    "1 thread", t, "speed-up", "answers");
    for (const Row& r : gRows)
        std::printf(gOpt.markdown ? "| %s | %s | %d | %.3f | %.3f | %.2fx | %s |\n"
                                  : "%-20s %-22s %9d %10.3f %12.3f %7.2fx  %s\n",
                    r.mesh.c_str(), r.call.c_str(), r.points, r.one, r.many, r.one / r.many,
                    r.same ? "identical" : "DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            gOpt.smoke = true;
        } else if (a == "--markdown") {
            gOpt.markdown = true;
        } else if (a.rfind("--points=", 0) == 0) {
            gOpt.points = std::max(1, std::atoi(a.c_str() + 9));
        } else if (a.rfind("--only=", 0) == 0) {
            gOpt.only = a.substr(7);
        } else if (a.rfind("--threads=", 0) == 0) {
            gOpt.threads = std::atoi(a.c_str() + 10);
        } else {
            std::fprintf(stderr,
                         "usage: threads_bench [--points=N] [--threads=T] [--only=NAME] [--smoke] "
                         "[--markdown]\n");
            return 1;
        }
    }
    if (gOpt.smoke) {
        runMesh("icosphere-4", ostrel_examples::icosphere(4), 20000);
        runTransfer(3);
    } else {
        const struct {
            const char* name;
            std::function<MeshArrays()> make;
        } meshes[] = {
            {"icosphere-8", [] { return ostrel_examples::icosphere(8); }},
            {"wavy-1000x1000", [] { return ostrel_examples::wavyGrid(1000, 1000); }},
            {"box-spheres-10x3", [] { return ostrel_examples::boxWithSpheres(10, 3); }},
        };
        for (const auto& m : meshes)
            if (gOpt.only.empty() || gOpt.only == m.name) runMesh(m.name, m.make(), gOpt.points);
        if (gOpt.only.empty() || gOpt.only == "transfer") runTransfer(8);
    }
    printTable();
    for (const Row& r : gRows)
        if (!r.same) return 1;
    return 0;
}
