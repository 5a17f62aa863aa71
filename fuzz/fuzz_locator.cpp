// libFuzzer target for the locator built from arrays, and for the mesh report: the input is
// read as counts, coordinates (a coarse grid that makes coincident, collinear and repeated
// corners likely, huge and tiny magnitudes, or any 8-byte pattern, NaN and infinities
// included), corner indices (mostly valid, sometimes out of range or repeated) and query points
// (on the grid, or any pattern).
//
// Arrays the locator refuses must raise std::invalid_argument, nothing else. For arrays it
// takes, every nearest answer must be the brute force's: the least distance over the triangles
// measured by the faces' own function, ties to the lower index, or none for a point that is not
// finite or where no triangle has a finite distance (a triangle with a corner that is not
// finite has none); the batch call must give the single calls' answers bit for bit; a located
// triangle must contain its point, and locate answers none exactly when no triangle contains
// it. (Of triangles at one least distance the lowest index, but for points more than 1e50 away,
// where one of them.)
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_common.h"
#include "ostrel/detail/geometry.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_report.h"
#include "ostrel/trimesh_side.h"
#include "ostrel/trimesh_transfer_operator.h"

namespace {

using Ostrel::Real;

Real coordinate(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: {
        const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
        Real c;
        std::memcpy(&c, &bits, sizeof c);
        return c;
    }
    case 1:
        return std::ldexp(in.ConsumeIntegralInRange<int>(-4, 4),
                          in.ConsumeIntegralInRange<int>(-1000, 1000));
    default: return 0.5 * in.ConsumeIntegralInRange<int>(-4, 4);
    }
}

// The corner positions of triangle t.
void cornersOf(const std::vector<Real>& xyz, const std::vector<std::int64_t>& corners,
               std::int64_t t, Ostrel::detail::Vec3* v) {
    for (int j = 0; j < 3; ++j) {
        const Real* x = &xyz[3 * static_cast<std::size_t>(corners[3 * t + j])];
        v[j] = {x[0], x[1], x[2]};
    }
}

// Triangle t's distance to p as the faces measure it.
Real distanceTo(const std::vector<Real>& xyz, const std::vector<std::int64_t>& corners,
                std::int64_t t, const Ostrel::vector& p) {
    Ostrel::detail::Vec3 v[3];
    cornersOf(xyz, corners, t, v);
    Real longest;
    return Ostrel::detail::measureTriangle(Ostrel::detail::toVec3(p), v[0], v[1], v[2], &longest);
}

// True when triangle t contains p as the faces decide it (tri_face::isInside).
bool containsPoint(const std::vector<Real>& xyz, const std::vector<std::int64_t>& corners,
                   std::int64_t t, const Ostrel::vector& p) {
    Ostrel::detail::Vec3 v[3];
    cornersOf(xyz, corners, t, v);
    return Ostrel::detail::containsPoint(Ostrel::detail::toVec3(p), v[0], v[1], v[2]);
}

// True when every coordinate of triangle t's corners is finite.
bool cornersFinite(const std::vector<Real>& xyz, const std::vector<std::int64_t>& corners,
                   std::int64_t t) {
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(xyz[3 * static_cast<std::size_t>(corners[3 * t + j]) + k]))
                return false;
    return true;
}

bool sameBits(Real a, Real b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool finitePoint(const Ostrel::vector& p) {
    return std::isfinite(p.getx()) && std::isfinite(p.gety()) && std::isfinite(p.getz());
}

// The transfer operator of the points, nodal and triangle-wise, within the distance of the
// first point's nearest location (a row at exactly that distance is kept): every row holds the
// nearest location's corners in order with its weights bit for bit (summing to 1 within
// 1e-15), or its triangle with weight 1; a row is empty, and listed in `far`, exactly when that
// location is none.
void checkOperator(const Ostrel::tri_locator& loc, const std::vector<Ostrel::vector>& points,
                   const std::vector<Real>& flat, std::int64_t nNode,
                   const std::vector<std::int64_t>& corners) {
    const std::int64_t n = static_cast<std::int64_t>(points.size());
    const Real maxDistance = n > 0 ? loc.nearest(points[0]).distance : 0;
    for (const Ostrel::FieldSite site : {Ostrel::FieldSite::node, Ostrel::FieldSite::triangle}) {
        const bool nodal = site == Ostrel::FieldSite::node;
        const Ostrel::tri_transfer_operator op =
            Ostrel::transferOperator(loc, site, n, flat.data(), maxDistance);
        if (op.status != Ostrel::ERR_NONE || !op.broken.empty() || op.nRow != n ||
            op.nColumn != (nodal ? nNode : loc.nTri()) ||
            op.rowStart.size() != static_cast<std::size_t>(n + 1) || op.rowStart[0] != 0)
            ostrel_fuzz::fail("operator: status, counts or row offsets wrong");
        std::size_t nextFar = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const Ostrel::tri_location near = loc.nearest(points[i], maxDistance);
            const std::int64_t k = op.rowStart[i], size = op.rowStart[i + 1] - k;
            if (!near.found()) {
                if (size != 0 || nextFar >= op.far.size() || op.far[nextFar++] != i)
                    ostrel_fuzz::fail("operator: a point without a location has a row");
                continue;
            }
            if (size != (nodal ? 3 : 1)) ostrel_fuzz::fail("operator: a row of the wrong size");
            if (!nodal) {
                if (op.column[k] != near.index || op.value[k] != 1)
                    ostrel_fuzz::fail("operator: a triangle row is not its nearest triangle");
                continue;
            }
            Real sum = 0;
            for (int j = 0; j < 3; ++j) {
                if (op.column[k + j] != corners[3 * near.index + j] ||
                    !sameBits(op.value[k + j], near.weight[j]))
                    ostrel_fuzz::fail("operator: a row is not its nearest location");
                sum += op.value[k + j];
            }
            if (!(std::fabs(sum - 1) <= 1e-15)) ostrel_fuzz::fail("operator: a row sum is not 1");
        }
        if (nextFar != op.far.size()) ostrel_fuzz::fail("operator: far lists a row it has");
    }
}

// Rays and signed distances over the locator's triangles. From each point a ray toward the
// next (a zero direction for a single point): the first hit, any hit and the crossings agree,
// a hit is a triangle with finite corners at t >= 0 with finite weights summing to 1, a ray
// from a point that is not finite or along a zero, NaN or infinite direction hits nothing, and
// the batch gives the single answers bit for bit. The signed distance by the winding number (and by
// the pseudo-normals on a closed surface) is the nearest location's distance bit for bit, +infinity
// without one, NaN for a point that is not finite.
void checkSide(const Ostrel::tri_locator& loc, const std::vector<Ostrel::vector>& points,
               const std::vector<Real>& xyz, const std::vector<std::int64_t>& corners) {
    const Ostrel::tri_side side(loc);
    const std::size_t n = points.size();
    std::vector<Real> origins(3 * n), directions(3 * n);
    std::vector<Ostrel::tri_ray_hit> hits(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Ostrel::vector o = points[i], d = points[(i + 1) % n] - points[i];
        const Real oc[3] = {o.getx(), o.gety(), o.getz()}, dc[3] = {d.getx(), d.gety(), d.getz()};
        std::memcpy(&origins[3 * i], oc, sizeof oc);
        std::memcpy(&directions[3 * i], dc, sizeof dc);
        const Ostrel::tri_ray_hit hit = side.firstHit(o, d);
        hits[i] = hit;
        const bool any = side.anyHit(o, d);
        const std::int64_t crossed = side.crossings(o, d);
        if (hit.found() != any || (crossed > 0) != any)
            ostrel_fuzz::fail("side: first hit, any hit and crossings disagree");
        if (hit.found()) {
            if (hit.triangle >= loc.nTri() || !cornersFinite(xyz, corners, hit.triangle) ||
                !(hit.t >= 0) || !finitePoint(o))
                ostrel_fuzz::fail("side: a hit on a triangle it cannot be");
            const Real sum = hit.weight[0] + hit.weight[1] + hit.weight[2];
            if (!(std::fabs(sum - 1) <= 1e-12)) {
                if (std::getenv("OSTREL_FUZZ_VERBOSE") != nullptr)
                    std::fprintf(stderr,
                                 "ray %a %a %a + t %a %a %a: triangle %lld t %a w %a %a %a\n",
                                 o.getx(), o.gety(), o.getz(), d.getx(), d.gety(), d.getz(),
                                 static_cast<long long>(hit.triangle), hit.t, hit.weight[0],
                                 hit.weight[1], hit.weight[2]);
                ostrel_fuzz::fail("side: hit weights wrong");
            }
        }
        // A direction of zero, or with a NaN or infinite component, hits nothing.
        const Real nan = std::numeric_limits<Real>::quiet_NaN();
        for (const Ostrel::vector& bad :
             {Ostrel::vector(0, 0, 0), Ostrel::vector(d.getx(), nan, d.getz()),
              Ostrel::vector(std::numeric_limits<Real>::infinity(), d.gety(), d.getz())})
            if (side.firstHit(o, bad).found() || side.anyHit(o, bad) || side.crossings(o, bad) != 0)
                ostrel_fuzz::fail("side: a ray without a direction hits");
        const Ostrel::tri_location near = loc.nearest(o);
        const Real expect = !finitePoint(o) ? std::numeric_limits<Real>::quiet_NaN()
                            : near.found()  ? near.distance
                                            : std::numeric_limits<Real>::infinity();
        for (const Ostrel::SignBy sign :
             {Ostrel::SignBy::windingNumber, Ostrel::SignBy::pseudoNormal}) {
            if (sign == Ostrel::SignBy::pseudoNormal && !side.closed()) continue;
            const Real sd = side.signedDistance(o, sign);
            if (!(std::isnan(expect) ? std::isnan(sd) : sameBits(std::fabs(sd), expect)))
                ostrel_fuzz::fail("side: signed distance is not the nearest location's");
        }
    }
    std::vector<std::int64_t> tri(n);
    std::vector<Real> t(n), weight(3 * n);
    Ostrel::tri_ray_answers answers;
    answers.triangle = tri.data();
    answers.t = t.data();
    answers.weight = weight.data();
    side.firstHitAll(static_cast<std::int64_t>(n), origins.data(), directions.data(), answers);
    for (std::size_t i = 0; i < n; ++i)
        if (tri[i] != hits[i].triangle || !sameBits(t[i], hits[i].t) ||
            !sameBits(weight[3 * i], hits[i].weight[0]) ||
            !sameBits(weight[3 * i + 1], hits[i].weight[1]) ||
            !sameBits(weight[3 * i + 2], hits[i].weight[2]))
            ostrel_fuzz::fail("side: firstHitAll differs from firstHit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::int64_t nNode = in.ConsumeIntegralInRange<int>(-1, 24);
    const std::int64_t nTri = in.ConsumeIntegralInRange<int>(-1, 32);
    std::vector<Real> xyz(static_cast<std::size_t>(nNode > 0 ? 3 * nNode : 0));
    for (Real& c : xyz) c = coordinate(in);
    std::vector<std::int64_t> corners(static_cast<std::size_t>(nTri > 0 ? 3 * nTri : 0));
    for (std::int64_t& k : corners)
        k = in.ConsumeIntegralInRange<int>(0, 31) != 0
                ? in.ConsumeIntegralInRange<std::int64_t>(0, nNode > 0 ? nNode - 1 : 0)
                : in.ConsumeIntegral<std::int64_t>();
    std::vector<Ostrel::vector> points;
    while (points.size() < 8 && in.remaining_bytes() > 0)
        points.emplace_back(coordinate(in), coordinate(in), coordinate(in));

    if (std::getenv("OSTREL_FUZZ_VERBOSE") != nullptr) {
        for (std::size_t k = 0; k < xyz.size(); k += 3)
            std::fprintf(stderr, "node %zu: %a %a %a\n", k / 3, xyz[k], xyz[k + 1], xyz[k + 2]);
        for (std::size_t k = 0; k < corners.size(); k += 3)
            std::fprintf(stderr, "triangle %zu: %lld %lld %lld\n", k / 3,
                         static_cast<long long>(corners[k]), static_cast<long long>(corners[k + 1]),
                         static_cast<long long>(corners[k + 2]));
        for (const Ostrel::vector& p : points)
            std::fprintf(stderr, "point: %a %a %a\n", p.getx(), p.gety(), p.getz());
    }
    std::unique_ptr<Ostrel::tri_locator> loc;
    try {
        loc.reset(new Ostrel::tri_locator(nNode, xyz.data(), nTri, corners.data()));
    } catch (const std::invalid_argument&) {
        return 0;
    }
    for (const Ostrel::vector& p : points) {
        const Ostrel::tri_location near = loc->nearest(p);
        const bool finite = finitePoint(p);
        std::int64_t best = -1;
        Real bestDistance = 0;
        bool contained = false;
        for (std::int64_t t = 0; finite && t < nTri; ++t) {
            const Real d = distanceTo(xyz, corners, t, p);
            if (!cornersFinite(xyz, corners, t) && std::isfinite(d))
                ostrel_fuzz::fail("a triangle with a corner not finite has a finite distance");
            contained = contained || containsPoint(xyz, corners, t, p);
            // No finite distance (a corner not finite, or the point too far for a double):
            // nobody's nearest.
            if (!std::isfinite(d)) continue;
            if (best < 0 || d < bestDistance) best = t, bestDistance = d;
        }
        // Beyond 1e50 whole regions round to one distance: the least one must still be found,
        // though not always its lowest index.
        const bool sameDistance =
            best >= 0 && near.index >= 0 && sameBits(near.distance, bestDistance);
        if (near.index != best && !(sameDistance && bestDistance > 1e50)) {
            if (std::getenv("OSTREL_FUZZ_VERBOSE") != nullptr) {
                std::fprintf(stderr, "p = %a %a %a: locator %lld (%a), brute force %lld (%a)\n",
                             p.getx(), p.gety(), p.getz(), static_cast<long long>(near.index),
                             near.distance, static_cast<long long>(best), bestDistance);
                for (std::int64_t t = 0; t < nTri; ++t) {
                    std::fprintf(stderr, "  t%lld d=%a:", static_cast<long long>(t),
                                 distanceTo(xyz, corners, t, p));
                    for (int j = 0; j < 3; ++j) {
                        const Real* x = &xyz[3 * static_cast<std::size_t>(corners[3 * t + j])];
                        std::fprintf(stderr, " (%a %a %a)", x[0], x[1], x[2]);
                    }
                    std::fprintf(stderr, "\n");
                }
            }
            ostrel_fuzz::fail("nearest is not the brute force's triangle");
        }
        if (best >= 0 && !sameBits(near.distance, bestDistance))
            ostrel_fuzz::fail("nearest distance is not the triangle's own");
        const std::int64_t hit = loc->locateIndex(p);
        if (hit >= nTri || (hit >= 0 && !finite))
            ostrel_fuzz::fail("a located triangle out of range");
        if (hit >= 0 && !containsPoint(xyz, corners, hit, p))
            ostrel_fuzz::fail("a located triangle does not contain its point");
        if ((hit >= 0) != contained)
            ostrel_fuzz::fail("locate answers none where a triangle contains the point");
    }
    const std::size_t n = points.size();
    std::vector<Real> flat(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        flat[3 * i] = points[i].getx();
        flat[3 * i + 1] = points[i].gety();
        flat[3 * i + 2] = points[i].getz();
    }
    std::vector<std::int64_t> tri(n);
    std::vector<Real> distance(n);
    Ostrel::tri_batch_answers answers;
    answers.triangle = tri.data();
    answers.distance = distance.data();
    loc->nearestAll(static_cast<std::int64_t>(n), flat.data(), answers);
    for (std::size_t i = 0; i < n; ++i) {
        const Ostrel::tri_location one = loc->nearest(points[i]);
        if (tri[i] != one.index || !sameBits(distance[i], one.distance))
            ostrel_fuzz::fail("nearestAll differs from nearest");
    }

    checkOperator(*loc, points, flat, nNode, corners);
    checkSide(*loc, points, xyz, corners);

    // The same arrays as a mesh: the report must not fail on whatever the build accepted.
    std::vector<int> small(corners.begin(), corners.end());
    Ostrel::tri_mesh mesh;
    if (nNode >= 0 && nTri >= 0 &&
        mesh.importFromArrays(static_cast<int>(nNode), xyz.data(), static_cast<int>(nTri),
                              small.data()) == 0) {
        const Ostrel::tri_mesh_report r = Ostrel::reportMesh(mesh);
        if (r.triangles != nTri || r.nodes != nNode) ostrel_fuzz::fail("report counts differ");
    }
    return 0;
}
