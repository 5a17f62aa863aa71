// Rays, winding numbers and signed distances of tri_side on the icosphere of 1.3 million
// triangles (level 8), one thread: the first hit of random and of coherent rays beside Embree 3's
// rtcIntersect1 on the same rays (when built with it; its answers in float), the winding number
// beside the brute-force sum of solid angles, the fast approximate winding number beside the
// exact one, and the signed distance. Answers of a subset are
// checked: Embree's t within 1e-4 relative of ours, the brute-force sum within 1e-9.
//
//   side_bench [--level=N] [--rays=N] [--points=N]
//
// Times are the CPU time of the calling thread, per query, the best of three runs.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_points.h"
#include "generated_meshes.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_side.h"

namespace {

using Ostrel::Real;
using ostrel_bench::threadSeconds;

const Real kInf = std::numeric_limits<Real>::infinity();

// Seconds per item of `run` over n items, the best of three.
template <class Run>
double perItem(std::int64_t n, Run run) {
    double best = 1e300;
    for (int k = 0; k < 3; ++k) {
        const double t0 = threadSeconds();
        run();
        best = std::min(best, threadSeconds() - t0);
    }
    return best / double(n);
}

struct Rays {
    std::vector<Real> o, d;
    std::int64_t n() const { return static_cast<std::int64_t>(o.size() / 3); }
};

// Random rays: origins in the box [-1.5, 1.5]^3, directions uniform on the sphere.
Rays randomRays(std::int64_t n, std::mt19937_64& rng) {
    Rays r;
    std::uniform_real_distribution<Real> u(-1.5, 1.5);
    std::normal_distribution<Real> g;
    for (std::int64_t i = 0; i < n; ++i) {
        r.o.insert(r.o.end(), {u(rng), u(rng), u(rng)});
        r.d.insert(r.d.end(), {g(rng), g(rng), g(rng)});
    }
    return r;
}

// Coherent rays: a square grid of parallel rays from the plane z = 2 down the axis, slightly
// tilted, in row order.
Rays coherentRays(std::int64_t n) {
    Rays r;
    const int side = static_cast<int>(std::sqrt(double(n)));
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            r.o.insert(r.o.end(), {-1.2 + 2.4 * i / side, -1.2 + 2.4 * j / side, 2.0});
            r.d.insert(r.d.end(), {0.05, 0.03, -1.0});
        }
    return r;
}

#ifdef OSTREL_BENCH_EMBREE
// Embree's scene of the mesh in float, one device thread, and its first hits.
struct Embree {
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene scene = nullptr;
    explicit Embree(const ostrel_examples::MeshArrays& a)
        : scene(ostrel_bench::embreeScene(device, a)) {}
    ~Embree() {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
    Embree(const Embree&) = delete;
    Embree& operator=(const Embree&) = delete;
    void firstHits(const Rays& r, std::vector<float>& t) const {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (std::int64_t i = 0; i < r.n(); ++i) {
            RTCRayHit h;
            h.ray.org_x = float(r.o[3 * i]), h.ray.org_y = float(r.o[3 * i + 1]);
            h.ray.org_z = float(r.o[3 * i + 2]);
            h.ray.dir_x = float(r.d[3 * i]), h.ray.dir_y = float(r.d[3 * i + 1]);
            h.ray.dir_z = float(r.d[3 * i + 2]);
            h.ray.tnear = 0, h.ray.tfar = INFINITY, h.ray.mask = ~0u, h.ray.flags = 0;
            h.ray.time = 0;
            h.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            h.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &h);
            t[i] = h.hit.geomID == RTC_INVALID_GEOMETRY_ID ? INFINITY : h.ray.tfar;
        }
    }
};
#endif

void timeRays(const char* what, const Rays& r, const Ostrel::tri_side& side, const void* peer) {
    const std::int64_t n = r.n();
    std::vector<std::int64_t> tri(n);
    std::vector<Real> t(n);
    const Ostrel::tri_ray_answers to{tri.data(), t.data(), nullptr};
    const double ours =
        perItem(n, [&] { side.firstHitAll(n, r.o.data(), r.d.data(), to, 0, kInf); });
    std::printf("| first hit, %s rays | %.0f ns |", what, 1e9 * ours);
#ifdef OSTREL_BENCH_EMBREE
    const Embree& e = *static_cast<const Embree*>(peer);
    std::vector<float> et(n);
    const double theirs = perItem(n, [&] { e.firstHits(r, et); });
    std::int64_t differ = 0;
    for (std::int64_t i = 0; i < n; ++i)
        if (std::isinf(et[i]) != std::isinf(t[i]) ||
            (!std::isinf(t[i]) && std::fabs(et[i] - t[i]) > 1e-4 * t[i]))
            ++differ;
    std::printf(" %.0f ns | %.2f | %lld of %lld |\n", 1e9 * theirs, theirs / ours,
                static_cast<long long>(differ), static_cast<long long>(n));
#else
    (void)peer;
    std::printf(" (no Embree) | | |\n");
#endif
}

// The fast winding number at accuracy 2 and 4 on the points of the exact one (`exact`: its
// answers; `exactTime`: its seconds per point): time, the largest gap, and the bytes per
// triangle the expansions add (built by the first call, timed apart).
void timeFastWinding(const char* what, const Ostrel::tri_side& side, const std::vector<Real>& p,
                     const std::vector<Real>& exact, double exactTime, int nTri) {
    const std::int64_t n = static_cast<std::int64_t>(exact.size());
    std::vector<Real> fast(n);
    const std::int64_t before = side.memoryBytes();
    const Ostrel::tri_winding_options first{true, 2.0};
    const double t0 = threadSeconds();
    side.windingNumber(Ostrel::vector(0, 0, 0), first);
    if (side.memoryBytes() > before)
        std::printf("| fast winding expansions: build %.3f s, %.1f bytes per triangle | | | |\n",
                    threadSeconds() - t0, double(side.memoryBytes() - before) / nTri);
    for (const Real accuracy : {2.0, 4.0}) {
        const Ostrel::tri_winding_options how{true, accuracy};
        const double t =
            perItem(n, [&] { side.windingNumberAll(n, p.data(), fast.data(), {}, how); });
        double worst = 0;
        for (std::int64_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(fast[i] - exact[i]));
        std::printf(
            "| fast winding number (accuracy %.0f), %s | %.0f ns | exact %.0f "
            "ns | %.2f | worst gap %.1e |\n",
            accuracy, what, 1e9 * t, 1e9 * exactTime, exactTime / t, worst);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int level = 8;
    std::int64_t nRays = 200000, nPoints = 100000;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], "--level=", 8) == 0) level = std::atoi(argv[k] + 8);
        if (std::strncmp(argv[k], "--rays=", 7) == 0) nRays = std::atoll(argv[k] + 7);
        if (std::strncmp(argv[k], "--points=", 9) == 0) nPoints = std::atoll(argv[k] + 9);
    }
    const ostrel_examples::MeshArrays m = ostrel_examples::icosphere(level);
    std::printf("icosphere level %d: %d triangles\n\n", level, m.nTri());
    const Ostrel::tri_locator locator(m.nNode(), m.xyz.data(), m.nTri(), m.corners.data());
    double t0 = threadSeconds();
    const Ostrel::tri_side side(locator);
    const double build = threadSeconds() - t0;
    std::printf("tri_side build %.2f s, %.1f bytes per triangle (locator %.1f)\n", build,
                double(side.memoryBytes()) / m.nTri(), double(locator.memoryBytes()) / m.nTri());
    const void* peer = nullptr;
#ifdef OSTREL_BENCH_EMBREE
    t0 = threadSeconds();
    const Embree embree(m);
    std::printf("Embree scene build %.2f s\n", threadSeconds() - t0);
    peer = &embree;
#endif
    std::printf("\n| query | ostrel | Embree 3 | Embree / ostrel | t differs (1e-4) |\n");
    std::printf("|---|---|---|---|---|\n");
    std::mt19937_64 rng(1);
    timeRays("random", randomRays(nRays, rng), side, peer);
    timeRays("coherent", coherentRays(nRays), side, peer);

    std::vector<Real> p(3 * nPoints), out(nPoints);
    std::uniform_real_distribution<Real> u(-1.2, 1.2);
    for (Real& x : p) x = u(rng);
    const double wind =
        perItem(nPoints, [&] { side.windingNumberAll(nPoints, p.data(), out.data()); });
    // The brute force on a few points: every triangle's solid angle.
    const std::int64_t nBrute = 20;
    double worst = 0;
    const double brute = perItem(nBrute, [&] {
        for (std::int64_t i = 0; i < nBrute; ++i) {
            Real sum = 0;
            for (int t = 0; t < m.nTri(); ++t) {
                Real v[3][3];
                for (int c = 0; c < 3; ++c)
                    for (int j = 0; j < 3; ++j)
                        v[c][j] = m.xyz[3 * m.corners[3 * t + c] + j] - p[3 * i + j];
                const auto len = [](const Real* a) {
                    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
                };
                const auto dot = [](const Real* a, const Real* b) {
                    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
                };
                const Real cr[3] = {v[1][1] * v[2][2] - v[1][2] * v[2][1],
                                    v[1][2] * v[2][0] - v[1][0] * v[2][2],
                                    v[1][0] * v[2][1] - v[1][1] * v[2][0]};
                const Real la = len(v[0]), lb = len(v[1]), lc = len(v[2]);
                sum +=
                    2 * std::atan2(dot(v[0], cr), la * lb * lc + dot(v[0], v[1]) * lc +
                                                      dot(v[1], v[2]) * la + dot(v[2], v[0]) * lb);
            }
            worst = std::max(worst, std::fabs(sum / (4 * 3.14159265358979323846) - out[i]));
        }
    });
    std::printf(
        "| winding number, random points | %.0f ns | brute force %.0f us | %.0f | worst gap %.1e "
        "|\n",
        1e9 * wind, 1e6 * brute, brute / wind, worst);
    timeFastWinding("random points", side, p, out, wind, m.nTri());
    {
        // Points of the surface moved by up to 1% of the box's diagonal.
        std::vector<Real> near, exact(nPoints);
        for (const auto& q : ostrel_examples::offsetPoints(m, static_cast<int>(nPoints),
                                                           0.01 * ostrel_bench::diagonal(m), 3))
            near.insert(near.end(), {q.p[0], q.p[1], q.p[2]});
        const double t =
            perItem(nPoints, [&] { side.windingNumberAll(nPoints, near.data(), exact.data()); });
        timeFastWinding("points within 1% of the surface", side, near, exact, t, m.nTri());
    }
    const double sd =
        perItem(nPoints, [&] { side.signedDistanceAll(nPoints, p.data(), out.data()); });
    std::printf("| signed distance (pseudo-normal), random points | %.0f ns | | | |\n", 1e9 * sd);
    const double sdw = perItem(nPoints, [&] {
        side.signedDistanceAll(nPoints, p.data(), out.data(), Ostrel::SignBy::windingNumber);
    });
    std::printf("| signed distance (winding), random points | %.0f ns | | | |\n", 1e9 * sdw);
    return 0;
}
