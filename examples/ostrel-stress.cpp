// Stress run, not part of CI: a mesh of more than five million triangles, built from arrays
// and located a million times with each search, then rebuilt a hundred times through
// reinitialize, with the times and the memory (from /proc/self/status) printed at each stage,
// and the memory checked to come back to its start level after freeMemory.
//
//   ostrel-stress [level] [queries] [rebuilds]
//
// level: icosphere subdivision level, 9 by default (20 * 4^9 = 5,242,880 triangles); smaller
// levels give a quick run. queries: points per search (1,000,000). rebuilds: 100.
//
// The brute-force search reads every triangle per query and the centroid search always walks
// from the first triangle (thousands of steps on a mesh this size, often ending in the
// brute-force search): both run on far fewer points, and the printout says how many.
//
// One full run on the 2-core development machine (Release, shared with other work), 35 min:
// 5,242,880 triangles built by importFromArrays in 14.8 s (2.8 us per triangle); the mesh
// takes 2,090 MiB (about 400 bytes per triangle) and the locator 202 MB (38.5 bytes per
// triangle); per query, edge walk 1.5 us, node walk 2.2 us (both seeded with the answer
// before), locate 0.16 us, locateAll 0.12 us, locateNearest 0.96 us, brute force 210 ms
// (20 queries), centroid search 3.6 ms (20 queries), no null answer; 100 rebuilds through
// reinitialize 20.7 s each (13.7 to 27.6 s), VmRSS 2,437 MiB after the first and after the
// last; peak VmHWM 2,919 MiB; after freeMemory 1,447 MiB, after malloc_trim 327 MiB, the
// level with the input arrays before the mesh was built.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "generated_meshes.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A line "Name:   123 kB" of /proc/self/status, in MiB; -1 when it cannot be read.
double statusMiB(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atof(line.c_str() + key.size()) / 1024.0;
    return -1;
}

void memoryLine(const char* stage) {
    std::printf("  %-44s VmRSS %9.1f MiB   VmHWM %9.1f MiB\n", stage, statusMiB("VmRSS"),
                statusMiB("VmHWM"));
}

// The edges of a mesh given as arrays: one per unordered node pair, node 0 where the first
// triangle using it runs along it, and for every triangle side the index of its edge.
struct EdgeList {
    std::vector<std::pair<int, int>> nodes;
    std::vector<int> ofSide;
};

EdgeList edgesOf(const ostrel_examples::MeshArrays& m) {
    const int nSide = static_cast<int>(m.corners.size());
    std::vector<std::pair<unsigned long long, int>> sides(static_cast<std::size_t>(nSide));
    for (int s = 0; s < nSide; ++s) {
        const int a = m.corners[s], b = m.corners[s % 3 == 2 ? s - 2 : s + 1];
        sides[s] = {(static_cast<unsigned long long>(std::min(a, b)) << 32) |
                        static_cast<unsigned>(std::max(a, b)),
                    s};
    }
    std::sort(sides.begin(), sides.end());
    EdgeList e;
    e.ofSide.assign(static_cast<std::size_t>(nSide), -1);
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (i == 0 || sides[i].first != sides[i - 1].first) {
            const int s = sides[i].second;
            e.nodes.push_back({m.corners[s], m.corners[s % 3 == 2 ? s - 2 : s + 1]});
        }
        e.ofSide[sides[i].second] = static_cast<int>(e.nodes.size()) - 1;
    }
    return e;
}

// Rebuilds `mesh` the way a caller who fills the records does: reinitialize, node ids and
// positions, edge nodes, triangle edges, then regularize (bindings, per-node lists, normals).
bool rebuild(Ostrel::tri_mesh& mesh, const ostrel_examples::MeshArrays& m, const EdgeList& e) {
    mesh.reinitialize(m.nNode(), static_cast<int>(e.nodes.size()), m.nTri());
    for (int k = 0; k < m.nNode(); ++k) {
        Ostrel::tri_node* n = mesh.getNodePtr(k);
        n->setId(k);
        n->setCoordinate(m.xyz[3 * static_cast<std::size_t>(k)],
                         m.xyz[3 * static_cast<std::size_t>(k) + 1],
                         m.xyz[3 * static_cast<std::size_t>(k) + 2]);
    }
    for (std::size_t i = 0; i < e.nodes.size(); ++i) {
        Ostrel::tri_edge* edge = mesh.getEdgePtr(static_cast<int>(i));
        edge->setId(static_cast<int>(i));
        edge->setNode(0, mesh.getNodePtr(e.nodes[i].first));
        edge->setNode(1, mesh.getNodePtr(e.nodes[i].second));
    }
    for (int t = 0; t < m.nTri(); ++t) {
        Ostrel::tri_face* f = mesh.getTriPtr(t);
        f->setId(t);
        const std::size_t s = 3 * static_cast<std::size_t>(t);
        if (!f->setEdge3(mesh.getEdgePtr(e.ofSide[s]), mesh.getEdgePtr(e.ofSide[s + 1]),
                         mesh.getEdgePtr(e.ofSide[s + 2])))
            return false;
    }
    return mesh.regularize();
}

// Times `n` queries of one search over the points; counts the points it answered with null
// (every point lies on the surface, so a null is a wrong answer).
template <class Search>
void timeSearch(const char* name, int n, const std::vector<Ostrel::vector>& points, Search search) {
    const Clock::time_point start = Clock::now();
    long nulls = 0;
    for (int i = 0; i < n; ++i)
        if (search(i, points[static_cast<std::size_t>(i) % points.size()]) == nullptr) ++nulls;
    const double s = seconds(start);
    std::printf("  %-34s %9d queries %9.3f s %10.3f us/query   nulls %ld\n", name, n, s,
                1e6 * s / n, nulls);
}

}  // namespace

int main(int argc, char** argv) {
    const int level = argc > 1 ? std::atoi(argv[1]) : 9;
    const int queries = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int rebuilds = argc > 3 ? std::atoi(argv[3]) : 100;
    if (level < 0 || level > 10 || queries < 1 || rebuilds < 0) {
        std::fprintf(stderr, "usage: ostrel-stress [level 0..10] [queries >= 1] [rebuilds >= 0]\n");
        return 2;
    }

    std::printf("ostrel-stress: icosphere level %d, %d queries per search, %d rebuilds\n", level,
                queries, rebuilds);
    malloc_trim(0);
    const double startRss = statusMiB("VmRSS");
    memoryLine("start");

    Clock::time_point t = Clock::now();
    const ostrel_examples::MeshArrays arrays = ostrel_examples::icosphere(level);
    std::printf("  arrays generated: %d nodes, %d triangles, %.3f s\n", arrays.nNode(),
                arrays.nTri(), seconds(t));
    std::vector<Ostrel::vector> points;
    ostrel_examples::SurfaceSampler sampler(arrays, 12345);
    for (int i = 0; i < queries; ++i) {
        const std::array<double, 3> p = sampler.nextPoint();
        points.emplace_back(p[0], p[1], p[2]);
    }
    const EdgeList edges = edgesOf(arrays);
    malloc_trim(0);
    const double inputRss = statusMiB("VmRSS");
    memoryLine("input arrays, points and edge list made");

    Ostrel::tri_mesh mesh;
    t = Clock::now();
    if (mesh.importFromArrays(arrays.nNode(), arrays.xyz.data(), arrays.nTri(),
                              arrays.corners.data()) != 0) {
        std::fprintf(stderr, "importFromArrays failed\n");
        return 1;
    }
    const double importTime = seconds(t);
    std::printf("  importFromArrays: %d nodes, %d edges, %d triangles, %.3f s (%.1f ns/triangle)\n",
                mesh.getnNode(), mesh.getnEdge(), mesh.getnTri(), importTime,
                1e9 * importTime / mesh.getnTri());
    memoryLine("mesh built");

    t = Clock::now();
    const Ostrel::tri_locator* locator = new Ostrel::tri_locator(mesh);
    std::printf("  tri_locator built: %.3f s, memCost %d bytes (%.1f per triangle)\n", seconds(t),
                locator->memCost(), double(locator->memCost()) / mesh.getnTri());
    memoryLine("locator built");

    std::printf("searches (points on the surface, each near the one before):\n");
    const Ostrel::tri_face* previous = nullptr;
    timeSearch(
        "edge walk, seeded with last answer", queries, points,
        [&](int, const Ostrel::vector& p) { return previous = mesh.findMatchedFace(p, previous); });
    previous = nullptr;
    timeSearch("node walk, seeded with last answer", queries, points,
               [&](int, const Ostrel::vector& p) {
                   return previous = mesh.findMatchedFaceByNode(p, previous);
               });
    timeSearch("locator locate", queries, points,
               [&](int, const Ostrel::vector& p) { return locator->locate(p); });
    {
        std::vector<const Ostrel::tri_face*> result(points.size());
        t = Clock::now();
        locator->locateAll(queries, points.data(), result.data());
        const double s = seconds(t);
        const long nulls = std::count(result.begin(), result.end(), nullptr);
        std::printf("  %-34s %9d queries %9.3f s %10.3f us/query   nulls %ld\n",
                    "locator locateAll", queries, s, 1e6 * s / queries, nulls);
    }
    timeSearch("locator locateNearest", queries, points,
               [&](int, const Ostrel::vector& p) { return locator->locateNearest(p); });
    const int slow = std::min(queries, 20);
    timeSearch("brute force (fewer points)", slow, points,
               [&](int, const Ostrel::vector& p) { return mesh.findMatchedFaceBruteForce(p); });
    // The centroid search for triangle i of the mesh itself: the walk from the first triangle.
    const int stride = std::max(1, mesh.getnTri() / slow);
    timeSearch("centroid search (fewer triangles)", slow, points,
               [&](int i, const Ostrel::vector&) {
                   return mesh.findMatchedFace(mesh.getTriPtr(i * stride));
               });
    memoryLine("after the searches");
    delete locator;

    std::printf("rebuilds through reinitialize (fill the records, regularize):\n");
    double first = 0, last = 0, total = 0, firstRss = 0;
    for (int r = 0; r < rebuilds; ++r) {
        t = Clock::now();
        if (!rebuild(mesh, arrays, edges)) {
            std::fprintf(stderr, "rebuild %d: regularize reports a fault\n", r);
            return 1;
        }
        const double s = seconds(t);
        total += s;
        if (r == 0) {
            first = s;
            firstRss = statusMiB("VmRSS");
        }
        last = s;
    }
    if (rebuilds > 0) {
        std::printf("  %d rebuilds: %.3f s in all, first %.3f s, last %.3f s, mean %.3f s\n",
                    rebuilds, total, first, last, total / rebuilds);
        std::printf("  VmRSS after the first rebuild %.1f MiB, after the last %.1f MiB\n", firstRss,
                    statusMiB("VmRSS"));
    }
    memoryLine("after the rebuilds");

    mesh.freeMemory();
    memoryLine("after freeMemory");
    // glibc keeps freed blocks in its heap for reuse; the small ones (the edge and triangle
    // slot arrays, the nodes of the per-node lists) lie in the brk heap and its arenas, which
    // are not given back to the system on free. malloc_trim returns every free page.
    malloc_trim(0);
    const double endRss = statusMiB("VmRSS");
    memoryLine("after freeMemory and malloc_trim");
    std::printf(
        "peak VmHWM %.1f MiB; VmRSS %.1f MiB at the start, %.1f MiB with the input arrays, "
        "%.1f MiB at the end\n",
        statusMiB("VmHWM"), startRss, inputRss, endRss);
    // Back to the level with the input arrays (which the program still holds), within 16 MiB.
    const bool back = endRss <= inputRss + 16;
    std::printf("memory back to its level before the mesh: %s\n", back ? "yes" : "NO");
    return back ? 0 : 1;
}
