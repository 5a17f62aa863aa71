// ostrel-locate: builds or loads a mesh, then locates points sampled on its surface with the
// brute-force search, the edge walk, the node walk and the locator, and compares them; then
// moves the points off the surface and finds their nearest locations with the locator.
//
//   ostrel-locate [--points N] [--check M] [--seed S] [--level L] [--offset F]
//                 [mesh.tri | mesh.off]
//
// Without a file the mesh is the icosahedron subdivided L times (default 6: 81,920
// triangles). The points follow one another over the surface, each near the one before, and
// each walk starts from its own previous answer; the locator (tri_locator, built once) takes
// them all at once (locateAll). The brute-force search, which asks every triangle, locates only
// M of the points (evenly spread), and the other answers are compared with it on those. Then
// every point is moved along its triangle's normal by up to F times the bounding box's diagonal
// (default 0.01), in both directions, and the locator's nearestAll finds the nearest location
// of each (triangle, closest point, weights, distance), compared with a brute-force nearest
// triangle on the M points. Exit codes: 0 done, 1 bad command line, 2 a file that cannot be
// read as a mesh.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "generated_meshes.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"

namespace {

using Ostrel::tri_face;
using Ostrel::tri_locator;
using Ostrel::tri_mesh;
using Ostrel::vector;

const char* const USAGE =
    "usage: ostrel-locate [--points N] [--check M] [--seed S] [--level L] [--offset F]\n"
    "                     [mesh.tri | mesh.off]\n"
    "  --points N  number of points the walks locate (default 2000)\n"
    "  --check M   number of them the brute-force search locates too (default 250)\n"
    "  --seed S    seed of the point sampler (default 1)\n"
    "  --level L   subdivision level of the generated icosphere, 0..8 (default 6)\n"
    "  --offset F  largest move off the surface, times the bounding box's diagonal (0.01)\n"
    "  mesh.tri    a plain tri file (\"nNode nTri\", lines \"x y z\", lines \"a b c\")\n"
    "  mesh.off    an OFF file\n";

bool endsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// An unsigned decimal number within [lo, hi], or false.
bool parseCount(const char* text, unsigned long long lo, unsigned long long hi,
                unsigned long long& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return *end == '\0' && value >= lo && value <= hi;
}

// The mesh's nodes and triangles as arrays, for the sampler.
ostrel_examples::MeshArrays arraysOf(tri_mesh& mesh) {
    ostrel_examples::MeshArrays a;
    for (int k = 0; k < mesh.getnNode(); ++k) {
        const Ostrel::tri_node& n = mesh.getNode(k);
        a.xyz.insert(a.xyz.end(), {n.getx(), n.gety(), n.getz()});
    }
    for (int t = 0; t < mesh.getnTri(); ++t)
        for (int j = 0; j < 3; ++j)
            a.corners.push_back(static_cast<int>(mesh.getTri(t).getNode(j) - mesh.getNodePtr(0)));
    return a;
}

struct Result {
    const char* name;
    int found = 0;
    int agree = 0;
    double seconds = 0;
};

struct Options {
    unsigned long long nPoints = 2000, nCheck = 250, seed = 1, level = 6;
    double offset = 0.01;
    std::string file;
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The command line into `o`: 0 to go on, else the exit code (0 after --help is -1).
int parseArguments(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return -1;
        } else if (arg == "--points") {
            ok = parseCount(value, 1, 10000000, o.nPoints);
            ++i;
        } else if (arg == "--check") {
            ok = parseCount(value, 1, 10000000, o.nCheck);
            ++i;
        } else if (arg == "--seed") {
            ok = parseCount(value, 0, ~0ULL, o.seed);
            ++i;
        } else if (arg == "--level") {
            ok = parseCount(value, 0, 8, o.level);
            ++i;
        } else if (arg == "--offset") {
            char* end = nullptr;
            o.offset = value ? std::strtod(value, &end) : -1;
            ok = value && *end == '\0' && end != value && o.offset >= 0 && o.offset <= 1;
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            ok = false;
        } else if (o.file.empty()) {
            o.file = arg;
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "ostrel-locate: bad argument '" << arg
                      << (value && arg[0] == '-' ? " " : "")
                      << (value && arg[0] == '-' ? value : "") << "'\n"
                      << USAGE;
            return 1;
        }
    }
    return 0;
}

// The generated icosphere or the file named in `o`: 0, or the exit code 2.
int loadMesh(const Options& o, tri_mesh& mesh) {
    if (o.file.empty()) {
        const ostrel_examples::MeshArrays a = ostrel_examples::icosphere(static_cast<int>(o.level));
        std::cout << "Mesh: icosphere of level " << o.level << " (generated)\n";
        return mesh.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data()) == 0 ? 0
                                                                                               : 2;
    }
    int r = 0;
    if (endsWith(o.file, ".tri")) {
        r = mesh.importFromTriFile(o.file.c_str(), false);
    } else if (endsWith(o.file, ".off")) {
        r = mesh.importFromOffFile(o.file.c_str(), false);
    } else {
        std::cerr << "ostrel-locate: " << o.file << ": not a .tri or .off file\n";
        return 2;
    }
    if (r != 0) {
        std::cerr << "ostrel-locate: cannot read the mesh " << o.file << " (error " << r << ")\n";
        return 2;
    }
    std::cout << "Mesh: " << o.file << "\n";
    return 0;
}

// The points on the surface, located by the brute force (every `stride`-th), the two walks
// and the locator; prints the table.
void onTheSurface(const tri_mesh& mesh, const tri_locator& locator,
                  const std::vector<vector>& points, std::size_t stride, unsigned long long seed) {
    std::vector<const tri_face*> brute(points.size(), nullptr);
    Result results[4] = {{"brute force"}, {"edge walk"}, {"node walk"}, {"locator"}};
    std::size_t nChecked = 0;
    {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < points.size(); i += stride, ++nChecked) {
            brute[i] = mesh.findMatchedFaceBruteForce(points[i]);
            results[0].found += brute[i] != nullptr;
        }
        results[0].seconds = secondsSince(t0);
    }
    for (int w = 1; w < 4; ++w) {
        std::vector<const tri_face*> found(points.size());
        const tri_face* seedTri = nullptr;
        const auto t0 = Clock::now();
        if (w == 3) locator.locateAll(static_cast<int>(points.size()), points.data(), found.data());
        for (std::size_t i = 0; i < points.size() && w < 3; ++i) {
            const tri_face* f = w == 1 ? mesh.findMatchedFace(points[i], seedTri)
                                       : mesh.findMatchedFaceByNode(points[i], seedTri);
            found[i] = f;
            if (f != nullptr) seedTri = f;
        }
        results[w].seconds = secondsSince(t0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            results[w].found += found[i] != nullptr;
            if (i % stride == 0) results[w].agree += found[i] == brute[i];
        }
    }

    std::cout << "\nLocated " << points.size() << " points sampled on the surface (seed " << seed
              << "), each near the one before;\neach walk starts from its previous answer, the "
                 "locator takes them all at once.\n\n";
    std::printf("%-12s %8s %8s %8s %16s\n", "method", "points", "found", "agree", "time per point");
    for (const Result& r : results) {
        const bool isBrute = &r == results;
        const std::size_t n = isBrute ? nChecked : points.size();
        const std::string agree = isBrute ? "-" : std::to_string(r.agree);
        std::printf("%-12s %8zu %8d %8s %13.3f us\n", r.name, n, r.found, agree.c_str(),
                    1e6 * r.seconds / static_cast<double>(n));
    }
    std::cout << "\nagree: the same triangle as the brute-force search, on the " << nChecked
              << " points it located ("
              << (stride == 1 ? std::string("all of them") : "one in " + std::to_string(stride))
              << ").\n";
}

// The points moved off the surface along their triangle's normal, by up to `offset` (an
// absolute length) either way; their nearest locations by the locator, and by a brute-force
// scan of every triangle (ties to the lower index) on every `stride`-th point.
void offTheSurface(const tri_mesh& mesh, const tri_locator& locator, std::vector<vector> points,
                   const std::vector<int>& triangleOf, double offset, double fraction,
                   std::size_t stride) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const tri_face& t = *mesh.getTriPtr(triangleOf[i]);
        const vector a = t.getNode(0)->getVector();
        const vector n = (t.getNode(1)->getVector() - a) * (t.getNode(2)->getVector() - a);
        const double len = n.norm();
        const double move = offset * (static_cast<double>(i % 9) - 4) / 4;  // -1 .. 1 times
        if (len > 0) points[i] = points[i] + n * (move / len);
    }
    std::vector<Ostrel::tri_location> found(points.size());
    const auto t0 = Clock::now();
    locator.nearestAll(static_cast<int>(points.size()), points.data(), found.data());
    const double seconds = secondsSince(t0);
    int agree = 0, nChecked = 0;
    double largest = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        largest = std::max(largest, found[i].distance);
        if (i % stride != 0) continue;
        int best = -1;
        double bestDistance = 0;
        for (int t = 0; t < mesh.getnTri(); ++t) {
            const double d = mesh.getTriPtr(t)->distanceEdge(points[i]);
            if (best < 0 || d < bestDistance) best = t, bestDistance = d;
        }
        ++nChecked;
        agree += found[i].index == best;
    }
    std::printf(
        "\nMoved the points off the surface along their triangle's normal, by up to %g "
        "of the\nbounding box's diagonal (%.3g) either way; their nearest locations "
        "(nearestAll):\n\n",
        fraction, offset);
    std::printf("%-12s %8s %8s %8s %16s\n", "method", "points", "agree", "farthest",
                "time per point");
    std::printf("%-12s %8zu %8d %8.2e %13.3f us\n", "nearest", points.size(), agree, largest,
                1e6 * seconds / static_cast<double>(points.size()));
    std::cout << "\nagree: the triangle a brute-force scan finds nearest, on " << nChecked
              << " points;\nfarthest: the largest distance from a moved point to the surface.\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int r = parseArguments(argc, argv, o)) return r < 0 ? 0 : r;
    tri_mesh mesh;
    if (loadMesh(o, mesh) != 0) return 2;
    mesh.printSummary(std::cout);
    if (mesh.getnTri() == 0) {
        std::cerr << "ostrel-locate: the mesh has no triangles to sample\n";
        return 2;
    }

    // The points first, so that sampling is not timed.
    const ostrel_examples::MeshArrays arrays = arraysOf(mesh);
    ostrel_examples::SurfaceSampler sampler(arrays, o.seed);
    std::vector<vector> points;
    std::vector<int> triangleOf;
    points.reserve(o.nPoints);
    for (unsigned long long i = 0; i < o.nPoints; ++i) {
        const auto p = sampler.nextPoint();
        points.push_back(vector(p[0], p[1], p[2]));
        triangleOf.push_back(sampler.triangle());
    }
    double lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = hi[c] = arrays.xyz[c];
        for (int k = 1; k < arrays.nNode(); ++k) {
            lo[c] = std::min(lo[c], arrays.xyz[3 * k + c]);
            hi[c] = std::max(hi[c], arrays.xyz[3 * k + c]);
        }
    }
    const double diagonal =
        std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                  (hi[2] - lo[2]) * (hi[2] - lo[2]));

    const auto t0 = Clock::now();
    const tri_locator locator(mesh);
    const double build = secondsSince(t0);
    std::printf("Locator: built in %.1f ms, %d bytes (%.1f per triangle)\n", 1e3 * build,
                locator.memCost(), static_cast<double>(locator.memCost()) / mesh.getnTri());

    // The brute force takes every `stride`-th point.
    const std::size_t stride = (points.size() + o.nCheck - 1) / o.nCheck;
    onTheSurface(mesh, locator, points, stride, o.seed);
    offTheSurface(mesh, locator, points, triangleOf, o.offset * diagonal, o.offset, stride);
    return 0;
}
