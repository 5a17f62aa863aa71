// Rays over the locator's wide tree (tri_side's firstHit, anyHit, crossings) against a brute
// force of the exact watertight test over every triangle, with the portable and the AVX2 box
// kernels: the same answers bit for bit, on curved meshes (tilted boxes), scaled and shifted ones,
// and for rays along the axes, through corners, from far away and at the ends of their stretch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "../../examples/generated_meshes.h"
#include "../test_scale.h"
#include "ostrel/locator/bvh.h"
#include "ostrel/locator/side.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_side.h"

namespace {

using Ostrel::Real;
using Ostrel::vector;
using ostrel_examples::MeshArrays;

const Real kInf = std::numeric_limits<Real>::infinity();

MeshArrays transformed(MeshArrays m, Real scale, Real shift) {
    for (double& c : m.xyz) c = c * scale + shift;
    return m;
}

// What a ray meets, by testing every triangle exactly.
struct Answers {
    std::int64_t tri = -1;
    Real t = kInf, w[3] = {0, 0, 0};
    std::int64_t count = 0;
};

Answers bruteForce(const MeshArrays& m, const Real* o, const Real* d, Real tmin, Real tmax) {
    const Ostrel::locator::Ray ray = Ostrel::locator::prepareRay(o, d, tmin, tmax);
    Answers a;
    if (!ray.usable) return a;
    const auto at = [&m](int node) {
        return Ostrel::detail::Vec3{m.xyz[3 * node], m.xyz[3 * node + 1], m.xyz[3 * node + 2]};
    };
    for (int t = 0; t < m.nTri(); ++t) {
        Ostrel::locator::RayHit h;
        const int* c = &m.corners[3 * t];
        if (!Ostrel::locator::hitTriangle(ray, at(c[0]), at(c[1]), at(c[2]), h) || h.t < tmin ||
            h.t > tmax)
            continue;
        ++a.count;
        if (a.tri < 0 || h.t < a.t) {
            a.tri = t;
            a.t = h.t;
            for (int i = 0; i < 3; ++i) a.w[i] = h.w[i];
        }
    }
    return a;
}

struct RaySet {
    std::vector<Real> o, d, tmin, tmax;
    void add(const Real* origin, const Real* direction, Real lo = 0, Real hi = kInf) {
        o.insert(o.end(), origin, origin + 3);
        d.insert(d.end(), direction, direction + 3);
        tmin.push_back(lo);
        tmax.push_back(hi);
    }
    std::size_t size() const { return tmin.size(); }
};

// Rays of every kind around a mesh: random ones from a box a little larger than the mesh's, ones
// along the axes (two direction components 0), ones aimed exactly at corners, ones from 1e6 and
// 1e40 diagonals away (the second beyond the boxes' reach: tested on every triangle), and each
// random ray again clipped to [t, t] at its first hit and to just before it.
RaySet raysAround(const MeshArrays& m, int n) {
    Real lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
    for (int k = 0; k < m.nNode(); ++k)
        for (int j = 0; j < 3; ++j) {
            lo[j] = std::min(lo[j], m.xyz[3 * k + j]);
            hi[j] = std::max(hi[j], m.xyz[3 * k + j]);
        }
    Real centre[3], size = 0;
    for (int j = 0; j < 3; ++j) {
        centre[j] = 0.5 * (lo[j] + hi[j]);
        size = std::max(size, hi[j] - lo[j]);
    }
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<Real> u(-0.75, 0.75);
    std::normal_distribution<Real> g;
    RaySet r;
    for (int i = 0; i < n; ++i) {
        const Real o[3] = {centre[0] + size * u(rng), centre[1] + size * u(rng),
                           centre[2] + size * u(rng)};
        const Real d[3] = {g(rng), g(rng), g(rng)};
        r.add(o, d);
        Real axis[3] = {0, 0, 0};
        axis[i % 3] = i % 2 ? 1 : -1;
        r.add(o, axis);
        const int node = static_cast<int>(rng() % m.nNode());
        const Real corner[3] = {m.xyz[3 * node] - o[0], m.xyz[3 * node + 1] - o[1],
                                m.xyz[3 * node + 2] - o[2]};
        r.add(o, corner);
        for (const Real far : {1e6, 1e40}) {
            const Real from[3] = {centre[0] - far * size * d[0], centre[1] - far * size * d[1],
                                  centre[2] - far * size * d[2]};
            r.add(from, d);
        }
        const Answers a = bruteForce(m, o, d, 0, kInf);
        if (a.tri >= 0) {
            r.add(o, d, a.t, a.t);
            r.add(o, d, 0, std::nextafter(a.t, 0.0));
        }
    }
    return r;
}

struct MeshCase {
    const char* name;
    MeshArrays (*make)();
};
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

const MeshCase kMeshes[] = {
    {"icosphere 3", [] { return ostrel_examples::icosphere(3); }},
    {"wavy grid", [] { return ostrel_examples::wavyGrid(20, 15); }},
    {"box with spheres", [] { return ostrel_examples::boxWithSpheres(2, 2); }},
    {"cad-like part", [] { return ostrel_examples::cadLikePart(20, 12); }},
    {"icosphere at 1e-30", [] { return transformed(ostrel_examples::icosphere(2), 1e-30, 0); }},
    {"icosphere at 1e30", [] { return transformed(ostrel_examples::icosphere(2), 1e30, 0); }},
    {"icosphere shifted by 1e6",
     [] { return transformed(ostrel_examples::icosphere(2), 1e-3, 1e6); }},
};

class RaysAgreement : public ::testing::TestWithParam<MeshCase> {
protected:
    void TearDown() override { Ostrel::locator::forceScalarKernels(false); }
};

// Every answer, with either kernel set, equals the brute force's: the first triangle (ties to
// the lower index), its t and weights bit for bit, whether any is hit, how many.
TEST_P(RaysAgreement, WithTheBruteForceOnBothKernels) {
    const MeshArrays m = GetParam().make();
    const Ostrel::tri_locator locator(m.nNode(), m.xyz.data(), m.nTri(), m.corners.data());
    const Ostrel::tri_side side(locator);
    const RaySet rays = raysAround(m, ostrel_test::scaled(150, 20));
    std::vector<Answers> want;
    for (std::size_t i = 0; i < rays.size(); ++i)
        want.push_back(bruteForce(m, &rays.o[3 * i], &rays.d[3 * i], rays.tmin[i], rays.tmax[i]));
    for (const bool scalar : {false, true}) {
        Ostrel::locator::forceScalarKernels(scalar);
        for (std::size_t i = 0; i < rays.size(); ++i) {
            const Real* o = &rays.o[3 * i];
            const Real* d = &rays.d[3 * i];
            const vector vo(o[0], o[1], o[2]), vd(d[0], d[1], d[2]);
            const std::string what = std::string(GetParam().name) +
                                     (scalar ? ", scalar" : ", best") + ", ray " +
                                     std::to_string(i);
            const Ostrel::tri_ray_hit h = side.firstHit(vo, vd, rays.tmin[i], rays.tmax[i]);
            ASSERT_EQ(h.triangle, want[i].tri) << what;
            ASSERT_EQ(h.t, want[i].t) << what;
            for (int k = 0; k < 3; ++k) ASSERT_EQ(h.weight[k], want[i].w[k]) << what;
            ASSERT_EQ(side.anyHit(vo, vd, rays.tmin[i], rays.tmax[i]), want[i].tri >= 0) << what;
            ASSERT_EQ(side.crossings(vo, vd, rays.tmin[i], rays.tmax[i]), want[i].count) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, RaysAgreement, ::testing::ValuesIn(kMeshes));

}  // namespace
