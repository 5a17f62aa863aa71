// ostrel-locate: builds or loads a mesh, then locates points sampled on its surface with the
// brute-force search, the edge walk and the node walk, and compares them.
//
//   ostrel-locate [--points N] [--check M] [--seed S] [--level L] [mesh.tri | mesh.off]
//
// Without a file the mesh is the icosahedron subdivided L times (default 6: 81,920
// triangles). The points follow one another over the surface, each near the one before, and
// each walk starts from its own previous answer. The brute-force search, which asks every
// triangle, locates only M of the points (evenly spread), and the walks' answers are compared
// with it on those. Exit codes: 0 done, 1 bad command line, 2 a file that cannot be read as
// a mesh.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "generated_meshes.h"
#include "ostrel/trimesh_mesh.h"

namespace {

using Ostrel::tri_face;
using Ostrel::tri_mesh;
using Ostrel::vector;

const char* const USAGE =
    "usage: ostrel-locate [--points N] [--check M] [--seed S] [--level L] [mesh.tri | mesh.off]\n"
    "  --points N  number of points the walks locate (default 2000)\n"
    "  --check M   number of them the brute-force search locates too (default 250)\n"
    "  --seed S    seed of the point sampler (default 1)\n"
    "  --level L   subdivision level of the generated icosphere, 0..8 (default 6)\n"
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

}  // namespace

int main(int argc, char** argv) {
    unsigned long long nPoints = 2000, nCheck = 250, seed = 1, level = 6;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        } else if (arg == "--points") {
            ok = parseCount(value, 1, 10000000, nPoints);
            ++i;
        } else if (arg == "--check") {
            ok = parseCount(value, 1, 10000000, nCheck);
            ++i;
        } else if (arg == "--seed") {
            ok = parseCount(value, 0, ~0ULL, seed);
            ++i;
        } else if (arg == "--level") {
            ok = parseCount(value, 0, 8, level);
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            ok = false;
        } else if (file.empty()) {
            file = arg;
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

    tri_mesh mesh;
    if (file.empty()) {
        const ostrel_examples::MeshArrays a = ostrel_examples::icosphere(static_cast<int>(level));
        std::cout << "Mesh: icosphere of level " << level << " (generated)\n";
        if (mesh.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data()) != 0)
            return 2;
    } else {
        int r = 0;
        if (endsWith(file, ".tri")) {
            r = mesh.importFromTriFile(file.c_str(), false);
        } else if (endsWith(file, ".off")) {
            r = mesh.importFromOffFile(file.c_str(), false);
        } else {
            std::cerr << "ostrel-locate: " << file << ": not a .tri or .off file\n";
            return 2;
        }
        if (r != 0) {
            std::cerr << "ostrel-locate: cannot read the mesh " << file << " (error " << r << ")\n";
            return 2;
        }
        std::cout << "Mesh: " << file << "\n";
    }
    mesh.printSummary(std::cout);
    if (mesh.getnTri() == 0) {
        std::cerr << "ostrel-locate: the mesh has no triangles to sample\n";
        return 2;
    }

    // The points first, so that sampling is not timed.
    const ostrel_examples::MeshArrays arrays = arraysOf(mesh);
    ostrel_examples::SurfaceSampler sampler(arrays, seed);
    std::vector<vector> points;
    points.reserve(nPoints);
    for (unsigned long long i = 0; i < nPoints; ++i) {
        const auto p = sampler.nextPoint();
        points.push_back(vector(p[0], p[1], p[2]));
    }

    using Clock = std::chrono::steady_clock;
    // The brute force takes every `stride`-th point.
    const std::size_t stride = (points.size() + nCheck - 1) / nCheck;
    std::vector<const tri_face*> brute(points.size(), nullptr);
    Result results[3] = {{"brute force"}, {"edge walk"}, {"node walk"}};
    std::size_t nChecked = 0;
    {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < points.size(); i += stride, ++nChecked) {
            brute[i] = mesh.findMatchedFaceBruteForce(points[i]);
            results[0].found += brute[i] != nullptr;
        }
        results[0].seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    for (int w = 1; w < 3; ++w) {
        std::vector<const tri_face*> found(points.size());
        const tri_face* seedTri = nullptr;
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < points.size(); ++i) {
            const tri_face* f = w == 1 ? mesh.findMatchedFace(points[i], seedTri)
                                       : mesh.findMatchedFaceByNode(points[i], seedTri);
            found[i] = f;
            if (f != nullptr) seedTri = f;
        }
        results[w].seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        for (std::size_t i = 0; i < points.size(); ++i) {
            results[w].found += found[i] != nullptr;
            if (i % stride == 0) results[w].agree += found[i] == brute[i];
        }
    }

    std::cout << "\nLocated " << points.size() << " points sampled on the surface (seed " << seed
              << "), each near the one before;\neach walk starts from its previous answer.\n\n";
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
    return 0;
}
