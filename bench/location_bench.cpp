// Locations at scale beside two peers: tri_locator's nearest location of points off the surface
// (one by one, all at once, rejected beyond a largest distance), its on-surface locate, and a
// field carried from one mesh to the nodes of another, timed beside CGAL's AABB tree and, when
// built with it, Embree's point query, on the same points in the same run, with every answer of
// a checked subset compared with the brute force.
//
//   location_bench [--size=small|large|all|extra] [--mesh=NAME] [--budget=SECONDS] [--smoke]
//                  [--markdown] [--npy=DIR]
//   location_bench --profile=QUERY --mesh=NAME [--repeat=N]
//
// --size picks the meshes: small (the default: icosphere-6 with 81,920 triangles and the real
// meshes of tests/data/real, CAD ones and scanned ones), large (icosphere-8, 1,310,720
// triangles, and the field transfer from it to the nodes of icosphere-9), all (both) or extra
// (generated grids, boxes of spheres and a CAD-like part). --mesh runs one mesh by name (or
// "transfer" for the field transfer alone). Single queries run in the caller's random order and
// sorted along the Morton curve (the sort timed beside); the batches get the random order, the
// peers beside them both. --budget caps the CPU seconds of one timed loop (default 3): a loop
// estimated at more than 1.5 times that runs on a prefix of its points, and the table marks it.
// --smoke runs everything on tiny meshes in a few seconds (the CI run). --npy writes each mesh
// and its point sets to DIR as .npy files, for python/bench/bench_peers.py --npy DIR. --profile
// runs only one kind of on-surface query (locate, locateAll, locateOnSurface or
// locateOnSurfaceAll) on the points on the surface of one mesh, in the function
// profiledQueries, for a profiler to collect
// (valgrind --tool=callgrind --collect-atstart=no --toggle-collect='profiledQueries*').
// --markdown prints the closing table as Markdown; --out writes it to FILE too. Memory is the
// growth of the resident set over one build (after the heap returns what it freed) and, for ours,
// the locator's own count.
//
// Query times are the CPU time of the calling thread (the machine is shared; wall time would
// count the other users' work), per query, the best of up to three runs of each loop; builds and
// the transfer are timed in CPU time of the whole process.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "bench_points.h"
#include "generated_meshes.h"
#include "ostrel/detail/morton.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#if __has_include("ostrel/trimesh_transfer.h")
#include "ostrel/trimesh_transfer.h"
#define OSTREL_BENCH_TRANSFER 1
#endif

#ifdef OSTREL_BENCH_CGAL
#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Polygon_mesh_processing/locate.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#endif
#ifdef OSTREL_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

using Ostrel::Real;
using Ostrel::tri_face;
using Ostrel::tri_location;
using Ostrel::tri_locator;
using Ostrel::tri_mesh;
using Ostrel::vector;
using ostrel_examples::MeshArrays;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double processSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Options {
    bool smoke = false;
    std::string size = "small";
    std::string mesh;       // one mesh by name, or empty for the size's set
    double budget = 3.0;    // CPU seconds per timed loop
    std::string profile;    // locate or locateAll: profile mode
    int repeat = 3;         // profile mode: passes over the points
    bool markdown = false;  // the closing table as Markdown
    std::string npy;        // a folder for the meshes and points as .npy files, or empty
    std::string out;        // a file for the closing table as Markdown, or empty
};
Options gOpt;
volatile double gSink;  // where timed loops leave a result, so that none is optimized away

// ---- geometry of the peers: the closest point of a triangle, in doubles (unused when no peer
// is installed) ------------------------------------------------------------------------------

struct P3 {
    double x, y, z;
};
P3 operator-(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 operator+(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 operator*(double s, P3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The closest point of the closed triangle (a, b, c) to p, by the Voronoi regions of its
// corners and sides (Ericson, Real-Time Collision Detection, 5.1.5).
[[maybe_unused]] P3 closestOnTriangle(P3 p, P3 a, P3 b, P3 c) {
    const P3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const P3 bp = p - b;
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + (d1 / (d1 - d3)) * ab;
    const P3 cp = p - c;
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + (d2 / (d2 - d6)) * ac;
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
    const double denom = 1 / (va + vb + vc);
    return a + (vb * denom) * ab + (vc * denom) * ac;
}

// Barycentric weights of q (a point of the triangle's plane) by the normal equations of its two
// sides, clamped to the triangle; the weights a CGAL user computes for its closest point.
[[maybe_unused]] void weightsOf(P3 q, P3 a, P3 b, P3 c, double* w) {
    const P3 v0 = b - a, v1 = c - a, v2 = q - a;
    const double d00 = dot(v0, v0), d01 = dot(v0, v1), d11 = dot(v1, v1);
    const double d20 = dot(v2, v0), d21 = dot(v2, v1);
    const double den = d00 * d11 - d01 * d01;
    double u = den > 0 ? (d11 * d20 - d01 * d21) / den : 0.0;
    double v = den > 0 ? (d00 * d21 - d01 * d20) / den : 0.0;
    u = std::min(std::max(u, 0.0), 1.0);
    v = std::min(std::max(v, 0.0), 1.0 - u);
    w[0] = 1 - u - v;
    w[1] = u;
    w[2] = v;
}

// A peer's answer: the nearest triangle, its distance and its closest point.
struct PeerHit {
    int tri;
    double distance;
    P3 at;
};

[[maybe_unused]] P3 corner(const MeshArrays& a, int t, int j) {
    const double* x = &a.xyz[3 * static_cast<std::size_t>(a.corners[3 * std::size_t(t) + j])];
    return {x[0], x[1], x[2]};
}

// ---- timing -------------------------------------------------------------------------------

// A loop's time: seconds per query and the number of points it ran on.
struct Timing {
    double perQuery = kNan;
    int count = 0;
};

// Seconds per query of each `runs[k](m)` (which answers the first m of n points), and its m:
// all n points when that fits in the budget, else as many as an estimate from a short first run
// allows. The loops take turns, pass after pass (the best pass of each counts), so that a burst
// of load on the shared machine falls on all of them alike.
std::vector<Timing> timeInterleaved(int n, const std::vector<std::function<void(int)>>& runs) {
    std::vector<Timing> best(runs.size());
    if (n <= 0) return best;
    std::vector<int> m(runs.size(), n);
    const int probe = std::min(n, 256);
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const double t0 = threadSeconds();
        runs[k](probe);
        const double probeTime = threadSeconds() - t0;
        // Within half as much again of the budget all points run, so that every peer gets the
        // same points unless a loop is far slower than the budget allows.
        if (probeTime * (double(n) / probe) > 1.5 * gOpt.budget)
            m[k] = std::max(probe, int(std::min<double>(n, gOpt.budget / (probeTime / probe))));
    }
    std::vector<bool> again(runs.size(), true);
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            if (!again[k]) continue;
            const double t0 = threadSeconds();
            runs[k](m[k]);
            const double t = threadSeconds() - t0;
            if (!(best[k].perQuery <= t / m[k])) best[k] = {t / m[k], m[k]};
            // Repeat only short loops: long ones scatter little, and the machine is shared.
            again[k] = !(t > 0.3 || m[k] < n);
        }
    }
    return best;
}

Timing timeQueries(int n, const std::function<void(int)>& run) {
    return timeInterleaved(n, {run})[0];
}

// Loops gathered to be timed in turns by timeInterleaved, each into its Timing (which the
// caller owns and which must outlive run()).
struct Contest {
    std::vector<std::function<void(int)>> loops;
    std::vector<Timing*> into;
    void add(Timing& t, std::function<void(int)> loop) {
        into.push_back(&t);
        loops.push_back(std::move(loop));
    }
    // Times every loop over n points and writes each its Timing.
    void run(int n) {
        const std::vector<Timing> got = timeInterleaved(n, loops);
        for (std::size_t k = 0; k < got.size(); ++k) *into[k] = got[k];
    }
};

// CPU seconds of one call of `run` over all threads of the process (a peer's build might run
// on a thread of its own), the best of up to three when short.
double timeOnce(const std::function<void()>& run) {
    double best = kInf;
    for (int pass = 0; pass < 3; ++pass) {
        const double t0 = processSeconds();
        run();
        const double t = processSeconds() - t0;
        best = std::min(best, t);
        if (t > 0.3) break;
    }
    return best;
}

// ---- the table ----------------------------------------------------------------------------

struct Row {
    std::string mesh;
    int nTri;
    std::string measure;
    Timing ours, cgal, embree;
    double scale;  // display factor: 1e6 for us per query, 1 for seconds, 1 for bytes
    const char* unit;
    const char* target;
};
std::vector<Row> gRows;
std::vector<std::string> gNotes;

std::string cell(const Timing& t, double scale, int n) {
    if (!(t.perQuery == t.perQuery)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f%s", t.perQuery * scale, t.count < n ? "*" : "");
    return buf;
}

std::string ratio(const Timing& peer, const Timing& ours) {
    if (!(peer.perQuery == peer.perQuery) || !(ours.perQuery > 0)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", peer.perQuery / ours.perQuery);
    return buf;
}

// The closing table and the notes as Markdown, to `f`.
void writeMarkdown(std::FILE* f) {
    std::fprintf(f,
                 "\n| mesh | triangles | measure | ours | CGAL | Embree | CGAL/ours | Embree/ours "
                 "| target |\n|---|--:|---|--:|--:|--:|--:|--:|---|\n");
    for (const Row& r : gRows) {
        const int n = std::max({r.ours.count, r.cgal.count, r.embree.count});
        std::fprintf(f, "| %s | %d | %s (%s) | %s | %s | %s | %s | %s | %s |\n", r.mesh.c_str(),
                     r.nTri, r.measure.c_str(), r.unit, cell(r.ours, r.scale, n).c_str(),
                     cell(r.cgal, r.scale, n).c_str(), cell(r.embree, r.scale, n).c_str(),
                     ratio(r.cgal, r.ours).c_str(), ratio(r.embree, r.ours).c_str(), r.target);
    }
    std::fprintf(f,
                 "\n(* timed on a prefix of the points: the loop would have exceeded the "
                 "budget)\n\n");
    for (const std::string& s : gNotes) std::fprintf(f, "- %s\n", s.c_str());
}

// The load averages of the machine (1, 5 and 15 minutes), as /proc/loadavg gives them.
std::string loadAverage() {
    double l[3] = {kNan, kNan, kNan};
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%lf %lf %lf", &l[0], &l[1], &l[2]) != 3) l[0] = l[1] = l[2] = kNan;
        std::fclose(f);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %.1f %.1f", l[0], l[1], l[2]);
    return buf;
}

void printTable() {
    if (!gOpt.out.empty()) {
        std::FILE* f = std::fopen(gOpt.out.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "location_bench: cannot write %s\n", gOpt.out.c_str());
            std::exit(1);
        }
        writeMarkdown(f);
        std::fclose(f);
    }
    if (gOpt.markdown) {
        writeMarkdown(stdout);
        return;
    }
    std::printf("\n%-18s %9s  %-44s %10s %10s %10s %8s %8s  %s\n", "mesh", "triangles", "measure",
                "ours", "CGAL", "Embree", "CGAL/us", "Emb/us", "target");
    for (const Row& r : gRows) {
        const int n = std::max({r.ours.count, r.cgal.count, r.embree.count});
        std::printf("%-18s %9d  %-44s %10s %10s %10s %8s %8s  %s\n", r.mesh.c_str(), r.nTri,
                    (r.measure + " (" + r.unit + ")").c_str(), cell(r.ours, r.scale, n).c_str(),
                    cell(r.cgal, r.scale, n).c_str(), cell(r.embree, r.scale, n).c_str(),
                    ratio(r.cgal, r.ours).c_str(), ratio(r.embree, r.ours).c_str(), r.target);
    }
    std::printf("(* timed on a prefix of the points: the loop would have exceeded the budget)\n");
    for (const std::string& s : gNotes) std::printf("%s\n", s.c_str());
}

void addRow(const std::string& mesh, int nTri, const std::string& measure, Timing ours, Timing cgal,
            Timing embree, const char* target, double scale = 1e6, const char* unit = "us") {
    gRows.push_back({mesh, nTri, measure, ours, cgal, embree, scale, unit, target});
    const Row& r = gRows.back();
    std::printf("  %-44s ours %s  CGAL %s  Embree %s\n", measure.c_str(),
                cell(r.ours, scale, ours.count).c_str(), cell(r.cgal, scale, cgal.count).c_str(),
                cell(r.embree, scale, embree.count).c_str());
    std::fflush(stdout);
}

// ---- the peers ----------------------------------------------------------------------------

#ifdef OSTREL_BENCH_CGAL
using Kernel = CGAL::Simple_cartesian<double>;
using CgalPoint = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<CgalPoint>;
using VertexPointMap = boost::property_map<SurfaceMesh, CGAL::vertex_point_t>::const_type;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<SurfaceMesh, VertexPointMap>;
using AabbTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
namespace PMP = CGAL::Polygon_mesh_processing;

// CGAL's surface mesh of the arrays (face f is triangle f) and its AABB tree of the triangles
// with the kd-tree of hints for distance queries.
struct CgalPeer {
    SurfaceMesh sm;
    AabbTree tree;
    explicit CgalPeer(const MeshArrays& a) {
        for (int k = 0; k < a.nNode(); ++k)
            sm.add_vertex(CgalPoint(a.xyz[3 * k], a.xyz[3 * k + 1], a.xyz[3 * k + 2]));
        for (int t = 0; t < a.nTri(); ++t)
            sm.add_face(SurfaceMesh::Vertex_index(a.corners[3 * t]),
                        SurfaceMesh::Vertex_index(a.corners[3 * t + 1]),
                        SurfaceMesh::Vertex_index(a.corners[3 * t + 2]));
    }
    void build() {
        tree.clear();
        PMP::build_AABB_tree(sm, tree);
        tree.accelerate_distance_queries();
    }
    // The nearest triangle, its distance and closest point.
    PeerHit nearest(const vector& p) const {
        const CgalPoint q(p.getx(), p.gety(), p.getz());
        const auto hit = tree.closest_point_and_primitive(q);
        return {static_cast<int>(hit.second.idx()),
                std::sqrt(CGAL::squared_distance(q, hit.first)),
                {hit.first.x(), hit.first.y(), hit.first.z()}};
    }
    // The face and barycentric location of CGAL's locate, as a hit.
    PeerHit locate(const vector& p) const {
        const CgalPoint q(p.getx(), p.gety(), p.getz());
        const auto loc = PMP::locate_with_AABB_tree(q, tree, sm);
        const CgalPoint at = PMP::construct_point(loc, sm);
        return {static_cast<int>(loc.first.idx()),
                std::sqrt(CGAL::squared_distance(q, at)),
                {at.x(), at.y(), at.z()}};
    }
};
#endif

#ifdef OSTREL_BENCH_EMBREE
// Embree's scene of the triangles (float vertices for its tree), asked by rtcPointQuery with a
// callback that measures each candidate triangle in doubles and shrinks the query radius.
struct EmbreePeer {
    const MeshArrays& a;
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    struct Query {
        const MeshArrays* a;
        P3 p;
        double best2;
        int tri;
        P3 at;
    };
    explicit EmbreePeer(const MeshArrays& arrays) : a(arrays) {
        device = rtcNewDevice("threads=1");  // one core, as the others
    }
    ~EmbreePeer() {
        if (scene != nullptr) rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
    EmbreePeer(const EmbreePeer&) = delete;
    EmbreePeer& operator=(const EmbreePeer&) = delete;
    void build() {
        if (scene != nullptr) rtcReleaseScene(scene);
        scene = ostrel_bench::embreeScene(device, a);
    }
    static bool callback(RTCPointQueryFunctionArguments* args) {
        Query& q = *static_cast<Query*>(args->userPtr);
        const int t = static_cast<int>(args->primID);
        const P3 c =
            closestOnTriangle(q.p, corner(*q.a, t, 0), corner(*q.a, t, 1), corner(*q.a, t, 2));
        const double d2 = dot(c - q.p, c - q.p);
        if (!(d2 < q.best2)) return false;
        q.best2 = d2;
        q.tri = t;
        q.at = c;
        args->query->radius = std::nextafter(float(std::sqrt(d2)), kInf);
        return true;
    }
    // The nearest triangle, its distance and closest point, by the callback in doubles.
    PeerHit nearest(const vector& p) const {
        Query q{&a, {p.getx(), p.gety(), p.getz()}, kInf, -1, {kNan, kNan, kNan}};
        RTCPointQuery query;
        query.x = float(p.getx());
        query.y = float(p.gety());
        query.z = float(p.getz());
        query.time = 0;
        query.radius = std::numeric_limits<float>::infinity();
        RTCPointQueryContext context;
        rtcInitPointQueryContext(&context);
        rtcPointQuery(scene, &query, &context, callback, &q);
        return {q.tri, std::sqrt(q.best2), q.at};
    }
};
#endif

// ---- point sets ---------------------------------------------------------------------------

using ostrel_bench::toVectors;

// The order of the points along the Morton (Z-order) curve of the box [lo, hi], 21 bits per
// axis: what a peer's user sorts single queries by.
std::vector<int> mortonOrder(const std::vector<vector>& pts, const double* lo, const double* hi) {
    std::vector<std::pair<std::uint64_t, int>> keys(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double c[3] = {pts[i].getx(), pts[i].gety(), pts[i].getz()};
        std::uint64_t code = 0;
        for (int j = 0; j < 3; ++j) {
            const double f = (c[j] - lo[j]) / (hi[j] - lo[j] > 0 ? hi[j] - lo[j] : 1.0);
            const double q = std::min(std::max(f, 0.0), 1.0) * 2097151.0;
            code |= Ostrel::detail::spreadBits(static_cast<std::uint64_t>(q)) << j;
        }
        keys[i] = {code, static_cast<int>(i)};
    }
    std::sort(keys.begin(), keys.end());
    std::vector<int> order(pts.size());
    for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].second;
    return order;
}

// The points in Morton order.
std::vector<vector> mortonSorted(const std::vector<vector>& pts, const double* lo,
                                 const double* hi) {
    std::vector<vector> out;
    out.reserve(pts.size());
    for (const int i : mortonOrder(pts, lo, hi)) out.push_back(pts[i]);
    return out;
}

// The box of the positions (x y z of node k at [3k, 3k + 3)) and its diagonal.
double boxOf(const std::vector<double>& xyz, double* lo, double* hi) {
    for (int j = 0; j < 3; ++j) {
        lo[j] = kInf;
        hi[j] = -kInf;
    }
    for (std::size_t k = 0; k < xyz.size(); ++k) {
        lo[k % 3] = std::min(lo[k % 3], xyz[k]);
        hi[k % 3] = std::max(hi[k % 3], xyz[k]);
    }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// The timed loop of a peer's `query` (a PeerHit of a point) over the first m of `pts`.
template <class Query>
std::function<void(int)> loopOf(const std::vector<vector>& pts, const Query& query) {
    return [&pts, query](int m) {
        double sink = 0;
        for (int i = 0; i < m; ++i) sink += query(pts[i]).distance;
        gSink = sink;
    };
}

// ---- one mesh -----------------------------------------------------------------------------

struct MeshDef {
    std::string name;
    std::function<MeshArrays()> make;
};

// Everything one mesh's measures share: the arrays, our mesh and locator, the peers, the box.
struct Scene {
    std::string name;
    MeshArrays a;
    tri_mesh mesh;
    std::unique_ptr<tri_locator> locator;
#ifdef OSTREL_BENCH_CGAL
    std::unique_ptr<CgalPeer> cgal;
#endif
#ifdef OSTREL_BENCH_EMBREE
    std::unique_ptr<EmbreePeer> embree;
#endif
    double lo[3], hi[3], diag;
    int nPoints;
    // Answers checked against the brute force and disagreements, per peer.
    long long checked = 0, oursWrong = 0, cgalWrong = 0, embreeWrong = 0;
};

void boundingBox(Scene& s) { s.diag = boxOf(s.a.xyz, s.lo, s.hi); }

// The brute force nearest: least tri_face::distanceEdge, ties to the lower index.
std::pair<int, double> bruteNearest(const tri_mesh& mesh, const vector& p) {
    int best = -1;
    double bestD = kInf;
    for (int t = 0; t < mesh.getnTri(); ++t) {
        const double d = mesh.getTriPtr(t)->distanceEdge(p);
        if (d < bestD) {
            best = t;
            bestD = d;
        }
    }
    return {best, bestD};
}

// Compares the answers for a spread subset of `pts` with the brute force: ours exactly (index
// and distance; the batch as the single query), the peers' distances within rounding.
void checkNearest(Scene& s, const std::vector<vector>& pts, const std::vector<tri_location>& all) {
    const int nCheck = std::min<int>(static_cast<int>(pts.size()), gOpt.smoke            ? 40
                                                                   : s.a.nTri() > 200000 ? 12
                                                                                         : 150);
    for (int k = 0; k < nCheck; ++k) {
        const std::size_t i = pts.size() * static_cast<std::size_t>(k) / nCheck;
        const vector& p = pts[i];
        const auto truth = bruteNearest(s.mesh, p);
        const tri_location one = s.locator->nearest(p);
        ++s.checked;
        if (one.index != truth.first || one.distance != truth.second ||
            (i < all.size() && (all[i].index != one.index || all[i].distance != one.distance)))
            ++s.oursWrong;
#ifdef OSTREL_BENCH_CGAL
        if (!(std::fabs(s.cgal->nearest(p).distance - truth.second) <= 1e-12 * s.diag))
            ++s.cgalWrong;
#endif
#ifdef OSTREL_BENCH_EMBREE
        // Embree's tree holds the corners in floats: its culling may err by their rounding.
        if (!(std::fabs(s.embree->nearest(p).distance - truth.second) <= 1e-6 * s.diag))
            ++s.embreeWrong;
#endif
    }
}

// Nearest location of one point set, one by one and all at once, in the caller's random order
// and sorted along the Morton curve (the sort timed beside), beside the peers on the same points.
void nearestRows(Scene& s, const std::vector<vector>& random, const std::string& pct) {
    const int n = static_cast<int>(random.size());
    const double t0 = threadSeconds();
    const std::vector<vector> sorted = mortonSorted(random, s.lo, s.hi);
    Timing sort{(threadSeconds() - t0) / n, n};
    std::vector<tri_location> one(random.size()), out(random.size());
    const auto single = [&](const std::vector<vector>& pts) {
        return [&](int m) {
            for (int i = 0; i < m; ++i) one[i] = s.locator->nearest(pts[i]);
        };
    };
    Timing oursRandom, oursMorton, all, cgalRandom, cgalMorton, embreeRandom, embreeMorton;
    Contest c;
    c.add(oursRandom, single(random));
    c.add(oursMorton, single(sorted));
    c.add(all, [&](int m) { s.locator->nearestAll(m, random.data(), out.data()); });
#ifdef OSTREL_BENCH_CGAL
    const auto cgal = [&](const vector& p) { return s.cgal->nearest(p); };
    c.add(cgalRandom, loopOf(random, cgal));
    c.add(cgalMorton, loopOf(sorted, cgal));
#endif
#ifdef OSTREL_BENCH_EMBREE
    const auto embree = [&](const vector& p) { return s.embree->nearest(p); };
    c.add(embreeRandom, loopOf(random, embree));
    c.add(embreeMorton, loopOf(sorted, embree));
#endif
    c.run(n);
    const std::string off = pct + " off";
    addRow(s.name, s.a.nTri(), "nearest, " + off + ", random", oursRandom, cgalRandom, embreeRandom,
           "CGAL >= 6, Embree >= 2");
    addRow(s.name, s.a.nTri(), "nearest, " + off + ", Morton", oursMorton, cgalMorton, embreeMorton,
           "(info)");
    addRow(s.name, s.a.nTri(), "nearestAll (random; CGAL random, Embree Morton), " + off, all,
           cgalRandom, embreeMorton, "CGAL >= 10, Embree >= 2");
    addRow(s.name, s.a.nTri(), "Morton sort of the points, " + off, sort, {}, {},
           "(peers' presort)");
    // The batch's answers when it ran on all points, else none: the check then asks nearest.
    if (all.count < n) out.clear();
    checkNearest(s, random, out);
}

// Points that the largest distance turns away: far outside the box, and near the surface with a
// bound below most points' distance.
void rejectionRows(Scene& s, const std::vector<vector>& off5) {
    std::vector<vector> far;
    for (std::size_t i = 0; i < off5.size(); ++i) {
        const double c[3] = {0.5 * (s.lo[0] + s.hi[0]), 0.5 * (s.lo[1] + s.hi[1]),
                             0.5 * (s.lo[2] + s.hi[2])};
        // Along the direction of the point from the centre, beyond the box by 10% of the diagonal.
        vector d = off5[i] - vector(c[0], c[1], c[2]);
        const double len = d.norm() > 0 ? d.norm() : 1.0;
        far.push_back(vector(c[0], c[1], c[2]) + d * ((0.6 * s.diag) / len));
    }
    const int n = static_cast<int>(far.size());
    const double bound = 0.01 * s.diag;
    long long found = 0;
    Timing t = timeQueries(n, [&](int m) {
        found = 0;
        for (int i = 0; i < m; ++i) found += s.locator->nearest(far[i], bound).found();
    });
    addRow(s.name, s.a.nTri(), "nearest beyond 1% bound, far", t, {}, {}, "well under 1 us");
    const double near = 0.001 * s.diag;
    long long kept = 0;
    Timing u = timeQueries(n, [&](int m) {
        kept = 0;
        for (int i = 0; i < m; ++i) kept += s.locator->nearest(off5[i], near).found();
    });
    addRow(s.name, s.a.nTri(), "nearest, 0.1% bound, 5% points", u, {}, {}, "(info)");
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%s: far points found within the bound: %lld (0); 5%% points within 0.1%%: "
                  "%lld of %d",
                  s.name.c_str(), found, kept, u.count);
    gNotes.push_back(buf);
}

// On-surface location: locate and locateAll (the triangle), locateOnSurface and its batch (with
// the weights), beside CGAL's locate_with_AABB_tree and Embree's point query (random, and
// presorted for the batches); each answer of a subset checked.
void onSurfaceRows(Scene& s, const std::vector<vector>& on) {
    const int n = static_cast<int>(on.size());
    std::vector<const tri_face*> tris(on.size());
    std::vector<tri_location> locs(on.size());
    Timing locate, locateAll, surf, surfAll, cgal, embree, embreeMorton;
    Contest c;
    c.add(locate, [&](int m) {
        for (int i = 0; i < m; ++i) tris[i] = s.locator->locate(on[i]);
    });
    c.add(locateAll, [&](int m) { s.locator->locateAll(m, on.data(), tris.data()); });
    c.add(surf, [&](int m) {
        for (int i = 0; i < m; ++i) locs[i] = s.locator->locateOnSurface(on[i]);
    });
    c.add(surfAll, [&](int m) { s.locator->locateOnSurfaceAll(m, on.data(), locs.data()); });
#ifdef OSTREL_BENCH_CGAL
    c.add(cgal, loopOf(on, [&](const vector& p) { return s.cgal->locate(p); }));
#endif
#ifdef OSTREL_BENCH_EMBREE
    const std::vector<vector> sorted = mortonSorted(on, s.lo, s.hi);
    const auto query = [&](const vector& p) { return s.embree->nearest(p); };
    c.add(embree, loopOf(on, query));
    c.add(embreeMorton, loopOf(sorted, query));
#endif
    c.run(n);
    addRow(s.name, s.a.nTri(), "locate, on surface, random", locate, cgal, embree, "Embree >= 2");
    addRow(s.name, s.a.nTri(), "locateAll (random; Embree Morton)", locateAll, cgal, embreeMorton,
           "Embree >= 3");
    addRow(s.name, s.a.nTri(), "locateOnSurface, random", surf, cgal, embree, "(info)");
    addRow(s.name, s.a.nTri(), "locateOnSurfaceAll (random; Embree Morton)", surfAll, cgal,
           embreeMorton, "(info)");
    // Every point lies on the surface: all must find a triangle that contains it.
    const int nCheck = std::min(n, gOpt.smoke ? 40 : s.a.nTri() > 200000 ? 12 : 150);
    s.locator->locateAll(n, on.data(), tris.data());
    s.locator->locateOnSurfaceAll(n, on.data(), locs.data());
    for (int k = 0; k < nCheck; ++k) {
        const std::size_t i = on.size() * static_cast<std::size_t>(k) / nCheck;
        const tri_face* truth = s.mesh.findMatchedFaceBruteForce(on[i]);
        const tri_face* one = s.locator->locate(on[i]);
        const tri_location loc = s.locator->locateOnSurface(on[i]);
        ++s.checked;
        const bool ok = truth != nullptr && one != nullptr && one->isInside(on[i]) &&
                        tris[i] != nullptr && tris[i]->isInside(on[i]) && loc.found() &&
                        loc.tri->isInside(on[i]) && locs[i].found() && locs[i].tri->isInside(on[i]);
        if (!ok) ++s.oursWrong;
#ifdef OSTREL_BENCH_CGAL
        if (!(s.cgal->locate(on[i]).distance <= 1e-9 * s.diag)) ++s.cgalWrong;
#endif
#ifdef OSTREL_BENCH_EMBREE
        if (!(s.embree->nearest(on[i]).distance <= 1e-6 * s.diag)) ++s.embreeWrong;
#endif
    }
}

// Bytes per triangle that `build` adds to the resident set of the process (after the heap gives
// back what it freed).
double residentPerTri(int nTri, const std::function<void()>& build) {
    const double before = ostrel_bench::residentBytes();
    build();
    return (ostrel_bench::residentBytes() - before) / nTri;
}

// The builds, each timed after one untimed build whose growth of the resident set is the
// index's memory: our locator of the mesh (and one of the arrays, which owns copies of them),
// CGAL's tree with its hints (the surface mesh apart), Embree's scene with its buffers. Ours
// twice: as built, which serves the nearest searches and transfers, and after its first locate,
// which builds locate's snapshot and grid (its time a row of its own); the "arrays" rows are the
// locator that owns a copy of the arrays.
void buildRows(Scene& s) {
    const int nt = s.a.nTri();
    Timing ours{kNan, 1}, cgal{kNan, 1}, embree{kNan, 1}, firstLocate{kNan, 1};
    Timing rssOurs{kNan, 1}, rssCgal{kNan, 1}, rssEmbree{kNan, 1};
    rssOurs.perQuery = residentPerTri(nt, [&] { s.locator.reset(new tri_locator(s.mesh)); });
    ours.perQuery = timeOnce([&] { s.locator.reset(new tri_locator(s.mesh)); });
    const vector corner = s.mesh.getNodePtr(0)->getVector();
    // The first locate of a locator and the growth of the resident set over it.
    const auto locateFirst = [&](const tri_locator& loc, Timing* time) {
        return residentPerTri(nt, [&] {
            const double t0 = processSeconds();
            loc.locateIndex(corner);
            if (time != nullptr) time->perQuery = processSeconds() - t0;
        });
    };
    const std::int64_t ownNearest = s.locator->memoryBytes();
    const Timing rssLocated{rssOurs.perQuery + locateFirst(*s.locator, &firstLocate), 1};
#ifdef OSTREL_BENCH_CGAL
    s.cgal.reset(new CgalPeer(s.a));
    rssCgal.perQuery = residentPerTri(nt, [&] { s.cgal->build(); });
    cgal.perQuery = timeOnce([&] { s.cgal->build(); });
#endif
#ifdef OSTREL_BENCH_EMBREE
    s.embree.reset(new EmbreePeer(s.a));
    rssEmbree.perQuery = residentPerTri(nt, [&] { s.embree->build(); });
    embree.perQuery = timeOnce([&] { s.embree->build(); });
#endif
    addRow(s.name, nt, "build, nearest only", ours, cgal, embree, "(info)", 1e3, "ms");
    addRow(s.name, nt, "first locate (builds its snapshot)", firstLocate, {}, {}, "(info)", 1e3,
           "ms");
    addRow(s.name, nt, "index B/tri, resident, nearest only", rssOurs, rssCgal, rssEmbree,
           "ours <= 64", 1, "B");
    addRow(s.name, nt, "index B/tri, resident, after a locate", rssLocated, {}, {}, "(info)", 1,
           "B");
    addRow(s.name, nt, "locator B/tri, own, nearest only", {double(ownNearest) / nt, 1}, {}, {},
           "<= 64", 1, "B");
    addRow(s.name, nt, "locator B/tri, own, after a locate",
           {double(s.locator->memoryBytes()) / nt, 1}, {}, {}, "(info)", 1, "B");
    std::unique_ptr<tri_locator> owning;
    Timing rssArrays{residentPerTri(nt,
                                    [&] {
                                        owning.reset(new tri_locator(
                                            s.a.nNode(), s.a.xyz.data(), nt,
                                            static_cast<const std::int32_t*>(s.a.corners.data())));
                                    }),
                     1};
    addRow(s.name, nt, "arrays B/tri, resident, nearest only", rssArrays, {}, {}, "<= 96", 1, "B");
    addRow(s.name, nt, "arrays B/tri, own, nearest only", {double(owning->memoryBytes()) / nt, 1},
           {}, {}, "<= 96", 1, "B");
    rssArrays.perQuery += locateFirst(*owning, nullptr);
    addRow(s.name, nt, "arrays B/tri, resident, after a locate", rssArrays, {}, {}, "(info)", 1,
           "B");
    addRow(s.name, nt, "arrays B/tri, own, after a locate", {double(owning->memoryBytes()) / nt, 1},
           {}, {}, "(info)", 1, "B");
}

// Writes n rows of 3 values at `data` (NumPy type `descr`) to DIR/NAME.npy when --npy=DIR is set,
// for the Python peers to read the same meshes and points.
void writeNpy(const std::string& name, const void* data, int n, const char* descr) {
    if (gOpt.npy.empty()) return;
    const std::string path = gOpt.npy + "/" + name + ".npy";
    std::string header = std::string("{'descr': '") + descr +
                         "', 'fortran_order': False, 'shape': (" + std::to_string(n) + ", 3), }";
    header.append(63 - (10 + header.size()) % 64, ' ');
    header += '\n';
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "location_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    const unsigned char magic[8] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
    const unsigned char len[2] = {static_cast<unsigned char>(header.size() & 0xff),
                                  static_cast<unsigned char>(header.size() >> 8)};
    const std::size_t width = descr[2] == '8' ? 8 : 4;
    std::fwrite(magic, 1, 8, f);
    std::fwrite(len, 1, 2, f);
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(data, width, 3 * static_cast<std::size_t>(n), f);
    std::fclose(f);
}

// The points to DIR/NAME.npy (n x 3 doubles) when --npy=DIR is set.
void writePoints(const std::string& name, const std::vector<vector>& pts) {
    if (gOpt.npy.empty()) return;
    std::vector<double> xyz;
    xyz.reserve(3 * pts.size());
    for (const vector& p : pts) xyz.insert(xyz.end(), {p.getx(), p.gety(), p.getz()});
    writeNpy(name, xyz.data(), static_cast<int>(pts.size()), "<f8");
}

void runMesh(const MeshDef& def) {
    Scene s;
    s.name = def.name;
    s.a = def.make();
    std::printf("%s: %d triangles\n", s.name.c_str(), s.a.nTri());
    if (s.mesh.importFromArrays(s.a.nNode(), s.a.xyz.data(), s.a.nTri(), s.a.corners.data()) != 0) {
        std::fprintf(stderr, "%s: importFromArrays failed\n", s.name.c_str());
        std::exit(1);
    }
    boundingBox(s);
    buildRows(s);
    s.nPoints = gOpt.smoke ? std::min(s.a.nTri(), 2000) : 100000;
    writeNpy(s.name + "-V", s.a.xyz.data(), s.a.nNode(), "<f8");
    writeNpy(s.name + "-F", s.a.corners.data(), s.a.nTri(), "<i4");
    for (const double f : {0.01, 0.05}) {
        const auto raw = ostrel_examples::offsetPoints(s.a, s.nPoints, f * s.diag, 2024);
        const std::vector<vector> random = toVectors(raw);
        const std::string pct = f == 0.01 ? "1%" : "5%";
        writePoints(s.name + "-off" + pct.substr(0, 1), random);
        if (!gOpt.npy.empty())
            writePoints(s.name + "-off" + pct.substr(0, 1) + "-morton",
                        mortonSorted(random, s.lo, s.hi));
        nearestRows(s, random, pct);
        if (f == 0.05) rejectionRows(s, random);
    }
    const std::vector<vector> on =
        toVectors(ostrel_examples::offsetPoints(s.a, s.nPoints, 0.0, 4711));
    writePoints(s.name + "-on", on);
    onSurfaceRows(s, on);
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%s: disagreements with the brute force over %lld checked answers: ours %lld "
                  "(0), CGAL %lld, Embree %lld",
                  s.name.c_str(), s.checked, s.oursWrong, s.cgalWrong, s.embreeWrong);
    gNotes.push_back(buf);
    std::printf("  %s\n", buf);
}

// ---- field transfer ----------------------------------------------------------------------

#ifdef OSTREL_BENCH_TRANSFER
const char* const kOursTransfer = "transferNodalField";
#else
const char* const kOursTransfer = "nearestAll and the weights";
#endif

double field(double x, double y, double z) { return std::sin(3 * x) * std::cos(2 * y) + z * z; }

// The field at a peer's closest point `hit` of the source mesh: the barycentric weights of the
// point on its triangle applied to the nodal values.
[[maybe_unused]] double carriedBy(const MeshArrays& src, const std::vector<double>& f,
                                  const PeerHit& hit) {
    const int t = hit.tri;
    double w[3];
    weightsOf(hit.at, corner(src, t, 0), corner(src, t, 1), corner(src, t, 2), w);
    return w[0] * f[src.corners[3 * t]] + w[1] * f[src.corners[3 * t + 1]] +
           w[2] * f[src.corners[3 * t + 2]];
}

// A nodal field of the icosphere of `level` carried to the nodes of the next level, end to end
// from the mesh to the values: ours (locator build, then transferNodalField, or nearestAll and
// barycentric interpolation where the library has no transfer), CGAL's (tree build, closest
// point in the nodes' order, weights of the closest point on its triangle) and Embree's (scene
// build, the nodes sorted along the Morton curve, point queries, the same weights).
void transferRows(int level) {
    const MeshArrays src = ostrel_examples::icosphere(level);
    const MeshArrays dst = ostrel_examples::icosphere(level + 1);
    const std::string name =
        "icosphere-" + std::to_string(level) + "->" + std::to_string(level + 1);
    std::printf("%s: %d triangles to %d nodes\n", name.c_str(), src.nTri(), dst.nNode());
    tri_mesh mesh;
    if (mesh.importFromArrays(src.nNode(), src.xyz.data(), src.nTri(), src.corners.data()) != 0)
        std::exit(1);
    std::vector<double> f(static_cast<std::size_t>(src.nNode()));
    for (int k = 0; k < src.nNode(); ++k)
        f[k] = field(src.xyz[3 * k], src.xyz[3 * k + 1], src.xyz[3 * k + 2]);
    const int n = dst.nNode();
    std::vector<vector> targets;
    targets.reserve(n);
    for (int k = 0; k < n; ++k)
        targets.push_back(vector(dst.xyz[3 * k], dst.xyz[3 * k + 1], dst.xyz[3 * k + 2]));
    std::vector<double> ours(n, kNan), theirs(n, kNan);
    Timing tOurs, tCgal;
    tOurs.count = tCgal.count = 1;
    tOurs.perQuery = timeOnce([&] {
        tri_locator loc(mesh);
#ifdef OSTREL_BENCH_TRANSFER
        const Ostrel::tri_transfer done =
            Ostrel::transferNodalField(loc, f.data(), 1, n, targets.data(), ours.data());
        if (!done.complete()) std::printf("  transfer incomplete: status %d\n", done.status);
#else
        std::vector<tri_location> at(targets.size());
        loc.nearestAll(n, targets.data(), at.data());
        for (int i = 0; i < n; ++i)
            ours[i] = at[i].weight[0] * f[at[i].node[0]] + at[i].weight[1] * f[at[i].node[1]] +
                      at[i].weight[2] * f[at[i].node[2]];
#endif
    });
    Timing tEmbree{kNan, 1};
#ifdef OSTREL_BENCH_CGAL
    CgalPeer cgal(src);
    tCgal.perQuery = timeOnce([&] {
        cgal.build();
        for (int i = 0; i < n; ++i) theirs[i] = carriedBy(src, f, cgal.nearest(targets[i]));
    });
#endif
    std::vector<double> embreeValues(n, kNan);
#ifdef OSTREL_BENCH_EMBREE
    EmbreePeer embree(src);
    double lo[3], hi[3];
    boxOf(dst.xyz, lo, hi);
    tEmbree.perQuery = timeOnce([&] {
        embree.build();
        for (const int i : mortonOrder(targets, lo, hi))
            embreeValues[i] = carriedBy(src, f, embree.nearest(targets[i]));
    });
#endif
    addRow(name, src.nTri(), "field transfer, end to end", tOurs, tCgal, tEmbree,
           "CGAL >= 8, Embree >= 3", 1, "s");
    double worst = 0, differ = 0;
    for (int i = 0; i < n; ++i) {
        worst = std::max(worst, std::fabs(ours[i] - field(dst.xyz[3 * i], dst.xyz[3 * i + 1],
                                                          dst.xyz[3 * i + 2])));
        for (const double v : {theirs[i], embreeValues[i]})
            if (v == v) differ = std::max(differ, std::fabs(ours[i] - v));
    }
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%s: largest error of the carried field %.2e; largest difference from CGAL's "
                  "and Embree's %.2e (ours through %s)",
                  name.c_str(), worst, differ, kOursTransfer);
    gNotes.push_back(buf);
    std::printf("  %s\n", buf);
}

}  // namespace

// The on-surface queries of the profile mode, out of line and outside the anonymous namespace so
// that a profiler can collect exactly them by name.
__attribute__((noinline)) long long profiledQueries(const tri_locator& loc,
                                                    const std::vector<vector>& pts,
                                                    const std::string& what, int repeat) {
    long long found = 0;
    const int n = static_cast<int>(pts.size());
    std::vector<const tri_face*> out(pts.size());
    std::vector<tri_location> at(pts.size());
    for (int r = 0; r < repeat; ++r) {
        if (what == "locateAll") {
            loc.locateAll(n, pts.data(), out.data());
        } else if (what == "locate") {
            for (int i = 0; i < n; ++i) out[i] = loc.locate(pts[i]);
        } else if (what == "locateOnSurfaceAll") {
            loc.locateOnSurfaceAll(n, pts.data(), at.data());
        } else {
            for (int i = 0; i < n; ++i) at[i] = loc.locateOnSurface(pts[i]);
        }
        for (int i = 0; i < n; ++i) found += out[i] != nullptr || at[i].found();
    }
    return found;
}

namespace {

void profileMode(const std::vector<std::pair<std::string, std::function<MeshArrays()>>>& meshes) {
    const std::string& q = gOpt.profile;
    if (q != "locate" && q != "locateAll" && q != "locateOnSurface" && q != "locateOnSurfaceAll") {
        std::fprintf(stderr, "location_bench: unknown query to profile: %s\n", q.c_str());
        std::exit(1);
    }
    for (const auto& m : meshes) {
        if (m.first != gOpt.mesh) continue;
        const MeshArrays a = m.second();
        tri_mesh mesh;
        if (mesh.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data()) != 0)
            std::exit(1);
        const tri_locator loc(mesh);
        const std::vector<vector> pts =
            toVectors(ostrel_examples::offsetPoints(a, std::min(a.nTri(), 100000), 0.0, 4711));
        const double t0 = threadSeconds();
        const long long found = profiledQueries(loc, pts, gOpt.profile, gOpt.repeat);
        const double t = threadSeconds() - t0;
        std::printf("%s %s: %lld of %zu found, %.3f us per query\n", m.first.c_str(),
                    gOpt.profile.c_str(), found, pts.size() * gOpt.repeat,
                    1e6 * t / (double(pts.size()) * gOpt.repeat));
        return;
    }
    std::fprintf(stderr, "location_bench: --profile needs --mesh=NAME of a known mesh\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            gOpt.smoke = true;
            gOpt.budget = 0.2;
        } else if (a == "--markdown") {
            gOpt.markdown = true;
        } else if (a.rfind("--out=", 0) == 0) {
            gOpt.out = a.substr(6);
        } else if (a.rfind("--npy=", 0) == 0) {
            gOpt.npy = a.substr(6);
        } else if (a.rfind("--size=", 0) == 0) {
            gOpt.size = a.substr(7);
        } else if (a.rfind("--mesh=", 0) == 0) {
            gOpt.mesh = a.substr(7);
        } else if (a.rfind("--budget=", 0) == 0) {
            gOpt.budget = std::atof(a.c_str() + 9);
        } else if (a.rfind("--profile=", 0) == 0) {
            gOpt.profile = a.substr(10);
        } else if (a.rfind("--repeat=", 0) == 0) {
            gOpt.repeat = std::max(1, std::atoi(a.c_str() + 9));
        } else {
            std::fprintf(stderr,
                         "usage: location_bench [--size=small|large|all] [--mesh=NAME] "
                         "[--budget=SECONDS] [--smoke] [--markdown] [--out=FILE] [--npy=DIR] | "
                         "--profile=locate|locateAll|"
                         "locateOnSurface|locateOnSurfaceAll "
                         "--mesh=NAME [--repeat=N]\n");
            return 1;
        }
    }
    using namespace ostrel_examples;
    const auto real = [](const char* file) {
        return [file] { return ostrel_bench::offArrays(std::string(OSTREL_BENCH_DATA) + file); };
    };
    // name, maker, set (small, large, or extra: by name or --size=extra only); the smoke run
    // takes its own tiny set.
    const struct {
        const char* name;
        std::function<MeshArrays()> make;
        const char* set;
    } defs[] = {
        {"icosphere-6", [] { return icosphere(6); }, "small"},
        {"fandisk", real("/real/fandisk.off"), "small"},
        {"mech-holes-shark", real("/real/mech-holes-shark.off"), "small"},
        {"elephant-with-holes", real("/real/elephant-with-holes.off"), "small"},
        {"cow", real("/real/cow.off"), "small"},
        {"knot1", real("/real/knot1.off"), "small"},
        {"icosphere-8", [] { return icosphere(8); }, "large"},
        {"icosphere-5", [] { return icosphere(5); }, "extra"},
        {"wavy-100x100", [] { return wavyGrid(100, 100); }, "extra"},
        {"box-spheres-4x2", [] { return boxWithSpheres(4, 2); }, "extra"},
        {"cad-part-64x16", [] { return cadLikePart(64, 16); }, "extra"},
        {"wavy-1000x1000", [] { return wavyGrid(1000, 1000); }, "extra"},
        {"box-spheres-10x3", [] { return boxWithSpheres(10, 3); }, "extra"},
    };
    std::vector<std::pair<std::string, std::function<MeshArrays()>>> all;
    for (const auto& d : defs) all.push_back({d.name, d.make});
    const std::string start = loadAverage();
    if (!gOpt.profile.empty()) {
        profileMode(all);
        return 0;
    }
    if (gOpt.smoke) {
        runMesh({"icosphere-3", [] { return icosphere(3); }});
        runMesh({"box-spheres-2x1", [] { return boxWithSpheres(2, 1); }});
        runMesh({"cow", real("/real/cow.off")});
        transferRows(3);
    } else {
        const std::string& size = gOpt.size;
        if (size != "small" && size != "large" && size != "all" && size != "extra") {
            std::fprintf(stderr, "location_bench: --size must be small, large, all or extra\n");
            return 1;
        }
        for (const auto& d : defs) {
            const std::string set = d.set;
            const bool wanted = gOpt.mesh.empty() ? size == set || (size == "all" && set != "extra")
                                                  : gOpt.mesh == d.name;
            if (wanted) runMesh({d.name, d.make});
        }
        if ((gOpt.mesh.empty() && (size == "large" || size == "all")) || gOpt.mesh == "transfer")
            transferRows(8);
    }
    gNotes.push_back("load average (1, 5, 15 min) at the start " + start + ", at the end " +
                     loadAverage());
    printTable();
    return 0;
}
