// Point location at scale: the mesh's searches, tri_locator and, when built with it, CGAL's AABB
// tree, timed in one run over generated meshes, with a table of ratios at the end and a check
// of every locator answer against the mesh's brute force on a subset of the points.
//
//   ostrel_bench [--size=small|large|all] [--smoke] [Google Benchmark flags]
//
// --size picks the meshes: small (about 1e4 triangles, the default), large (1.3e6 to 2e6) or
// both. --smoke runs every benchmark once (the CI run). Timings are CPU time of the process, the
// best of three iterations on the small meshes and one iteration on the large ones.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "generated_meshes.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"

#ifdef OSTREL_BENCH_CGAL
#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Polygon_mesh_processing/locate.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace {

using Ostrel::Real;
using Ostrel::tri_face;
using Ostrel::tri_locator;
using Ostrel::tri_mesh;
using Ostrel::vector;
using ostrel_examples::MeshArrays;

#ifdef OSTREL_BENCH_CGAL
using Kernel = CGAL::Simple_cartesian<double>;
using CgalPoint = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<CgalPoint>;
using VertexPointMap = boost::property_map<SurfaceMesh, CGAL::vertex_point_t>::const_type;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<SurfaceMesh, VertexPointMap>;
using AabbTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
namespace PMP = CGAL::Polygon_mesh_processing;
#endif

bool gSmoke = false;

// The process's CPU time: the machine is shared, and wall time would count the other users.
struct CpuClock {
    using time_point = double;
    static double now() {
        timespec t;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    }
};

double seconds(double a, double b) { return b - a; }

// One generated mesh with its point sets, made when a benchmark first needs it.
struct Scene {
    std::string name;
    bool large = false;                      // a mesh of a million triangles or more
    std::function<MeshArrays()> make;        // the mesh
    std::function<MeshArrays()> makeSecond;  // a second, non-matching mesh of the same surface
    bool ready = false;
    MeshArrays arrays;
    tri_mesh mesh;
    std::unique_ptr<tri_locator> locator;
    std::vector<vector> random;     // on the surface, in random order
    std::vector<vector> coherent;   // on the surface, each near the one before
    std::vector<vector> centroids;  // of the second mesh, in its order (off the surface)
    std::vector<vector> outside;    // off the surface, for the brute force's full passes
#ifdef OSTREL_BENCH_CGAL
    SurfaceMesh sm;
    std::unique_ptr<AabbTree> tree;
#endif
    // Results: seconds per unit (per triangle or per query), best iteration.
    std::map<std::string, double> time;
    std::map<std::string, double> value;       // counts and sizes
    std::vector<const tri_face*> walkAnswers;  // the seeded edge walk's answers on `coherent`
};

std::vector<std::unique_ptr<Scene>> gScenes;

void record(Scene& s, const std::string& what, double perUnit) {
    auto it = s.time.find(what);
    if (it == s.time.end() || perUnit < it->second) s.time[what] = perUnit;
}

void prepare(Scene& s) {
    if (s.ready) return;
    s.ready = true;
    s.arrays = s.make();
    const MeshArrays& a = s.arrays;
    if (s.mesh.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data()) != 0)
        std::fprintf(stderr, "%s: importFromArrays failed\n", s.name.c_str());
    s.locator.reset(new tri_locator(s.mesh));
    const int nTri = a.nTri();
    const bool large = nTri > 200000;
    // Random points on random triangles, slightly inside so that one triangle owns each.
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<int> anyTri(0, nTri - 1);
    std::uniform_real_distribution<double> u01(0.01, 0.99);
    // As many random points as triangles (at most a million): a second mesh's worth.
    const int nRandom = std::min(nTri, 1000000);
    for (int i = 0; i < nRandom; ++i) {
        const int t = anyTri(rng);
        double r = u01(rng), q = u01(rng);
        if (r + q > 0.98) {
            r = 0.99 - r;
            q = 0.99 - q;
        }
        double p[3];
        for (int c = 0; c < 3; ++c) {
            const double x0 = a.xyz[3 * a.corners[3 * t] + c];
            const double x1 = a.xyz[3 * a.corners[3 * t + 1] + c];
            const double x2 = a.xyz[3 * a.corners[3 * t + 2] + c];
            p[c] = x0 + r * (x1 - x0) + q * (x2 - x0);
        }
        s.random.push_back(vector(p[0], p[1], p[2]));
    }
    ostrel_examples::SurfaceSampler sampler(a, 777);
    const int nCoherent = std::min(nTri / 2, 500000);
    for (int i = 0; i < nCoherent; ++i) {
        const auto p = sampler.nextPoint();
        s.coherent.push_back(vector(p[0], p[1], p[2]));
    }
    const MeshArrays second = s.makeSecond();
    const int nCentroid = std::min(second.nTri(), 200000);
    for (int t = 0; t < nCentroid; ++t) {
        double p[3] = {0, 0, 0};
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < 3; ++c) p[c] += second.xyz[3 * second.corners[3 * t + j] + c];
        s.centroids.push_back(vector(p[0] / 3, p[1] / 3, p[2] / 3));
    }
    for (int i = 0; i < (large ? 3 : 20); ++i) s.outside.push_back(vector(5.0 + i, -3.0, 2.0));
#ifdef OSTREL_BENCH_CGAL
    for (int k = 0; k < a.nNode(); ++k)
        s.sm.add_vertex(CgalPoint(a.xyz[3 * k], a.xyz[3 * k + 1], a.xyz[3 * k + 2]));
    for (int t = 0; t < nTri; ++t)
        s.sm.add_face(SurfaceMesh::Vertex_index(a.corners[3 * t]),
                      SurfaceMesh::Vertex_index(a.corners[3 * t + 1]),
                      SurfaceMesh::Vertex_index(a.corners[3 * t + 2]));
    s.tree.reset(new AabbTree);
    PMP::build_AABB_tree(s.sm, *s.tree);
    s.tree->accelerate_distance_queries();
#endif
    s.value["mesh bytes/tri"] = double(s.mesh.memCost()) / nTri;
    s.value["locator bytes/tri"] = double(s.locator->memCost()) / nTri;
    s.value["triangles"] = nTri;
}

// Registers one benchmark over scene `index`; `body` runs one iteration and returns the seconds
// per unit to record under `what`.
void add(int index, const std::string& what, int iterations,
         std::function<double(Scene&, benchmark::State&)> body) {
    const std::string name = gScenes[index]->name + "/" + what;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [index, what, body](benchmark::State& st) {
                                     Scene& s = *gScenes[index];
                                     prepare(s);
                                     double per = 0;
                                     for (auto _ : st) {
                                         per = body(s, st);
                                         record(s, what, per);
                                     }
                                     st.counters["ns/unit"] = s.time[what] * 1e9;
                                 })
        ->Iterations(gSmoke || gScenes[index]->large ? 1 : iterations)
        ->Unit(benchmark::kMillisecond);
}

// The seconds `build` takes in a child process of its own, on the building thread's CPU clock
// (-1 when the child fails). Inside this process a build runs on the heap the scenes left
// (meshes, trees and point sets alive, millions of small blocks freed and scattered), which
// made the old per-record storage cost well above what it costs a caller's program, and by an
// amount that depended on which benchmarks ran before. A fresh child has a caller's heap.
double inFreshProcess(const std::function<void()>& build) {
    std::fflush(stdout);
    int fd[2];
    if (pipe(fd) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        timespec t0, t1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        build();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        const double sec = double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec);
        const bool ok = write(fd[1], &sec, sizeof sec) == static_cast<ssize_t>(sizeof sec);
        _exit(ok ? 0 : 1);  // the built mesh goes with the process, untimed
    }
    close(fd[1]);
    double sec = -1;
    if (pid < 0 || read(fd[0], &sec, sizeof sec) != static_cast<ssize_t>(sizeof sec)) sec = -1;
    close(fd[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return sec;
}

void registerScene(int i) {
    using clock = CpuClock;
    // importFromArrays, per triangle, in a fresh process (see inFreshProcess).
    add(i, "importFromArrays", 3, [](Scene& s, benchmark::State&) {
        const MeshArrays& a = s.arrays;
        const double sec = inFreshProcess([&a] {
            tri_mesh m;
            benchmark::DoNotOptimize(
                m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data()));
        });
        return sec / a.nTri();
    });
    // Brute force, per triangle asked: points off the surface make every pass a full one.
    add(i, "bruteForce", 1, [](Scene& s, benchmark::State&) {
        const auto t0 = clock::now();
        for (const vector& p : s.outside)
            benchmark::DoNotOptimize(s.mesh.findMatchedFaceBruteForce(p));
        return seconds(t0, clock::now()) / (double(s.outside.size()) * s.mesh.getnTri());
    });
    // The edge walk from triangle 0, per query.
    add(i, "edgeWalkUnseeded", 1, [](Scene& s, benchmark::State&) {
        const int n =
            std::min<int>(static_cast<int>(s.random.size()), s.mesh.getnTri() > 200000 ? 20 : 200);
        const auto t0 = clock::now();
        for (int k = 0; k < n; ++k)
            benchmark::DoNotOptimize(s.mesh.findMatchedFace(s.random[k], nullptr));
        return seconds(t0, clock::now()) / n;
    });
    // The edge walk seeded with the previous answer over the coherent points (what the
    // centroid search of a whole second mesh does when it passes its answers on), per query.
    add(i, "edgeWalkSeeded", 3, [](Scene& s, benchmark::State&) {
        s.walkAnswers.assign(s.coherent.size(), nullptr);
        const tri_face* prev = nullptr;
        const auto t0 = clock::now();
        for (std::size_t k = 0; k < s.coherent.size(); ++k) {
            const tri_face* f = s.mesh.findMatchedFace(s.coherent[k], prev);
            s.walkAnswers[k] = f;
            if (f != nullptr) prev = f;
        }
        return seconds(t0, clock::now()) / s.coherent.size();
    });
    add(i, "nodeWalkSeeded", 1, [](Scene& s, benchmark::State&) {
        const tri_face* prev = nullptr;
        const std::size_t n = std::min<std::size_t>(s.coherent.size(), 100000);
        const auto t0 = clock::now();
        for (std::size_t k = 0; k < n; ++k) {
            const tri_face* f = s.mesh.findMatchedFaceByNode(s.coherent[k], prev);
            if (f != nullptr) prev = f;
        }
        return seconds(t0, clock::now()) / n;
    });
    add(i, "locatorBuild", 3, [](Scene& s, benchmark::State& st) {
        const auto t0 = clock::now();
        std::unique_ptr<tri_locator> loc(new tri_locator(s.mesh));
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(loc.get());
        st.PauseTiming();
        loc.reset();
        st.ResumeTiming();
        return seconds(t0, t1);
    });
    add(i, "locateRandom", 3, [](Scene& s, benchmark::State&) {
        const auto t0 = clock::now();
        for (const vector& p : s.random) benchmark::DoNotOptimize(s.locator->locate(p));
        return seconds(t0, clock::now()) / s.random.size();
    });
    add(i, "locateAllRandom", 3, [](Scene& s, benchmark::State&) {
        std::vector<const tri_face*> out(s.random.size());
        const auto t0 = clock::now();
        s.locator->locateAll(static_cast<int>(s.random.size()), s.random.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        return seconds(t0, clock::now()) / s.random.size();
    });
    add(i, "locateAllCoherent", 3, [](Scene& s, benchmark::State&) {
        std::vector<const tri_face*> out(s.coherent.size());
        const auto t0 = clock::now();
        s.locator->locateAll(static_cast<int>(s.coherent.size()), s.coherent.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        return seconds(t0, clock::now()) / s.coherent.size();
    });
    add(i, "locateNearestCentroids", 3, [](Scene& s, benchmark::State&) {
        const auto t0 = clock::now();
        for (const vector& p : s.centroids) benchmark::DoNotOptimize(s.locator->locateNearest(p));
        return seconds(t0, clock::now()) / s.centroids.size();
    });
#ifdef OSTREL_BENCH_CGAL
    // The same build of a Surface_mesh, measured the same way.
    add(i, "cgalSurfaceMesh", 3, [](Scene& s, benchmark::State&) {
        const MeshArrays& a = s.arrays;
        const double sec = inFreshProcess([&a] {
            SurfaceMesh sm;
            for (int k = 0; k < a.nNode(); ++k)
                sm.add_vertex(CgalPoint(a.xyz[3 * k], a.xyz[3 * k + 1], a.xyz[3 * k + 2]));
            for (int t = 0; t < a.nTri(); ++t)
                sm.add_face(SurfaceMesh::Vertex_index(a.corners[3 * t]),
                            SurfaceMesh::Vertex_index(a.corners[3 * t + 1]),
                            SurfaceMesh::Vertex_index(a.corners[3 * t + 2]));
            benchmark::DoNotOptimize(sm.number_of_faces());
        });
        return sec / a.nTri();
    });
    add(i, "cgalTreeBuild", 3, [](Scene& s, benchmark::State& st) {
        std::unique_ptr<AabbTree> tree(new AabbTree);
        const auto t0 = clock::now();
        PMP::build_AABB_tree(s.sm, *tree);
        tree->accelerate_distance_queries();
        const auto t1 = clock::now();
        st.PauseTiming();
        tree.reset();
        st.ResumeTiming();
        return seconds(t0, t1);
    });
    auto cgalQueries = [](const std::vector<vector>& pts) {
        return [&pts](Scene& s, benchmark::State&) {
            const auto t0 = clock::now();
            for (const vector& p : pts) {
                const auto loc = PMP::locate_with_AABB_tree(CgalPoint(p.getx(), p.gety(), p.getz()),
                                                            *s.tree, s.sm);
                benchmark::DoNotOptimize(loc.first);
            }
            return seconds(t0, clock::now()) / pts.size();
        };
    };
    add(i, "cgalLocateRandom", 3,
        [cgalQueries](Scene& s, benchmark::State& st) { return cgalQueries(s.random)(s, st); });
    add(i, "cgalLocateCoherent", 3,
        [cgalQueries](Scene& s, benchmark::State& st) { return cgalQueries(s.coherent)(s, st); });
    add(i, "cgalLocateCentroids", 3,
        [cgalQueries](Scene& s, benchmark::State& st) { return cgalQueries(s.centroids)(s, st); });
#endif
}

// Every locator answer on a subset against the mesh's brute force: locate, locateAll and the
// seeded edge walk must agree on null and return a triangle that contains the point;
// locateNearest must return the brute-force nearest (ties to the lower index) exactly.
void checkAgreement(Scene& s) {
    const bool large = s.mesh.getnTri() > 200000;
    const int n = large ? 60 : 1000;
    const int nNearest = large ? 10 : 200;
    long long checked = 0, disagree = 0;
    auto check = [&](const vector& p, const tri_face* got, const tri_face* truth) {
        ++checked;
        if ((got == nullptr) != (truth == nullptr) || (got != nullptr && !got->isInside(p)))
            ++disagree;
    };
    const std::vector<vector>* sets[] = {&s.random, &s.coherent, &s.centroids};
    for (const auto* set : sets) {
        const int m = std::min<int>(n, static_cast<int>(set->size()));
        // Spread the subset over the whole set.
        std::vector<vector> sub;
        std::vector<std::size_t> at;
        for (int k = 0; k < m; ++k) {
            at.push_back(set->size() * static_cast<std::size_t>(k) / m);
            sub.push_back((*set)[at.back()]);
        }
        std::vector<const tri_face*> all(sub.size());
        s.locator->locateAll(m, sub.data(), all.data());
        for (int k = 0; k < m; ++k) {
            const vector& p = sub[k];
            const tri_face* truth = s.mesh.findMatchedFaceBruteForce(p);
            check(p, s.locator->locate(p), truth);
            check(p, all[k], truth);
            if (set == &s.coherent && !s.walkAnswers.empty()) check(p, s.walkAnswers[at[k]], truth);
        }
    }
    for (int k = 0; k < nNearest && k < static_cast<int>(s.centroids.size()); ++k) {
        const vector& p = s.centroids[s.centroids.size() * k / nNearest];
        const tri_face* best = nullptr;
        Real bestD = 0;
        for (int t = 0; t < s.mesh.getnTri(); ++t) {
            const Real d = s.mesh.getTriPtr(t)->distanceEdge(p);
            if (best == nullptr || d < bestD) {
                best = s.mesh.getTriPtr(t);
                bestD = d;
            }
        }
        Real d = 0;
        ++checked;
        if (s.locator->locateNearest(p, &d) != best || d != bestD) ++disagree;
    }
    s.value["answers checked"] = double(checked);
    s.value["disagreements"] = double(disagree);
}

void printTable() {
    std::printf("\n%-20s %10s %12s %12s %12s  %s\n", "mesh", "triangles", "ours", "CGAL",
                "CGAL/ours", "measure (target)");
    for (auto& sp : gScenes) {
        Scene& s = *sp;
        if (!s.ready) continue;
        checkAgreement(s);
        auto t = [&](const char* k) {
            const auto it = s.time.find(k);
            return it == s.time.end() ? NAN : it->second;
        };
        auto row = [&](const char* what, double ours, double cgal, const char* unit, double scale) {
            std::printf("%-20s %10.0f %10.3f%-2s %10.3f%-2s %12.2f  %s\n", s.name.c_str(),
                        s.value["triangles"], ours * scale, unit, cgal * scale, unit, cgal / ours,
                        what);
        };
        const double nRandom = double(s.random.size());
        row("locateAll random, end to end incl. build (>= 10)",
            t("locatorBuild") + t("locateAllRandom") * nRandom,
            t("cgalTreeBuild") + t("cgalLocateRandom") * nRandom, "s", 1);
        row("locateAll coherent, per query (>= 15)", t("locateAllCoherent"),
            t("cgalLocateCoherent"), "us", 1e6);
        row("seeded edge walk, per query (>= 5)", t("edgeWalkSeeded"), t("cgalLocateCoherent"),
            "us", 1e6);
        row("locate random, per query (>= 5)", t("locateRandom"), t("cgalLocateRandom"), "us", 1e6);
        row("locator build vs tree build (>= 4)", t("locatorBuild"), t("cgalTreeBuild"), "s", 1);
        row("importFromArrays vs Surface_mesh, per tri (>= 1)", t("importFromArrays"),
            t("cgalSurfaceMesh"), "ns", 1e9);
        row("locateNearest, centroids of 2nd mesh, per query", t("locateNearestCentroids"),
            t("cgalLocateCentroids"), "us", 1e6);
        row("locateAll random, per query", t("locateAllRandom"), t("cgalLocateRandom"), "us", 1e6);
        std::printf(
            "%-20s %10.0f  brute force %.2f ns/tri; unseeded edge walk %.1f us/query; node walk"
            " seeded %.3f us/query\n",
            s.name.c_str(), s.value["triangles"], t("bruteForce") * 1e9,
            t("edgeWalkUnseeded") * 1e6, t("nodeWalkSeeded") * 1e6);
        std::printf(
            "%-20s %10.0f  bytes/tri: mesh %.1f, locator %.1f (<= 40); disagreements %.0f of "
            "%.0f answers checked (0)\n",
            s.name.c_str(), s.value["triangles"], s.value["mesh bytes/tri"],
            s.value["locator bytes/tri"], s.value["disagreements"], s.value["answers checked"]);
    }
#ifndef OSTREL_BENCH_CGAL
    std::printf("(built without CGAL: its columns are empty)\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string size = "small";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size=", 7) == 0)
            size = argv[i] + 7;
        else if (std::strcmp(argv[i], "--smoke") == 0)
            gSmoke = true;
        else
            rest.push_back(argv[i]);
    }
    if (size != "small" && size != "large" && size != "all") {
        std::fprintf(stderr, "ostrel_bench: --size must be small, large or all\n");
        return 1;
    }
    using ostrel_examples::gridWithHoles;
    using ostrel_examples::icosphere;
    using ostrel_examples::wavyGrid;
    struct Def {
        const char* name;
        bool large;
        std::function<MeshArrays()> make, second;
    };
    const Def defs[] = {
        {"icosphere-5", false, [] { return icosphere(5); }, [] { return icosphere(4); }},
        {"wavy-100x50", false, [] { return wavyGrid(100, 50); }, [] { return wavyGrid(71, 35); }},
        {"holes-80x80", false, [] { return gridWithHoles(80, 80); },
         [] { return wavyGrid(57, 57, 0.0); }},
        {"icosphere-8", true, [] { return icosphere(8); }, [] { return icosphere(7); }},
        {"wavy-1000x1000", true, [] { return wavyGrid(1000, 1000); },
         [] { return wavyGrid(707, 707); }},
        {"holes-1000x1000", true, [] { return gridWithHoles(1000, 1000); },
         [] { return wavyGrid(707, 707, 0.0); }},
    };
    for (const Def& d : defs) {
        if ((d.large && size == "small") || (!d.large && size == "large")) continue;
        std::unique_ptr<Scene> s(new Scene);
        s->name = d.name;
        s->large = d.large;
        s->make = d.make;
        s->makeSecond = d.second;
        gScenes.push_back(std::move(s));
        registerScene(static_cast<int>(gScenes.size()) - 1);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
