// Checks of the point searches and the locator's locations against the brute-force answer,
// shared by the tests that run many points through every search (hostile fixtures, real and
// generated meshes).
#ifndef OSTREL_TESTS_LOCATION_ORACLE_H
#define OSTREL_TESTS_LOCATION_ORACLE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"
#include "test_meshes.h"

namespace ostrel_test {

inline std::string describe(const Ostrel::vector& p) {
    char text[128];
    std::snprintf(text, sizeof text, "(%.17g, %.17g, %.17g)", p.getx(), p.gety(), p.getz());
    return text;
}

// What the node walk may answer for a point no triangle it stands on contains: the triangle
// strictly nearer than each of its neighbours, at a distance above 0 and below 0.1 times its
// circumradius.
inline bool acceptedAsNear(const Ostrel::tri_mesh& mesh, const Ostrel::tri_face* f,
                           const Ostrel::vector& p) {
    const Ostrel::Real d = f->distanceEdge(p);
    if (!(d > 0) || !(0.1 * f->getOuterRadius() > d)) return false;
    for (const Ostrel::tri_face* n : mesh.getNeighbourTriangles(f))
        if (!(n->distanceEdge(p) > d)) return false;
    return true;
}

// An answer of the edge walk, the centroid search or a locator: null exactly when the oracle
// is null, otherwise one of the mesh's triangles that contains `p`. Returns false after
// reporting a failure.
inline bool expectContaining(const Ostrel::tri_mesh& mesh, const Ostrel::vector& p,
                             const Ostrel::tri_face* oracle, const Ostrel::tri_face* got,
                             const char* search) {
    const bool ok = got == nullptr
                        ? oracle == nullptr
                        : oracle != nullptr && indexIn(mesh, got) >= 0 && got->isInside(p);
    if (!ok)
        ADD_FAILURE() << search << " at " << describe(p) << ": got triangle " << indexIn(mesh, got)
                      << (got != nullptr ? "" : " (null)") << ", brute force "
                      << indexIn(mesh, oracle);
    return ok;
}

// An answer of the node walk: null only when the oracle is null, otherwise a triangle of the
// mesh that contains `p` or that the walk accepted as near.
inline bool expectNodeWalk(const Ostrel::tri_mesh& mesh, const Ostrel::vector& p,
                           const Ostrel::tri_face* oracle, const Ostrel::tri_face* got) {
    const bool ok = got == nullptr ? oracle == nullptr
                                   : indexIn(mesh, got) >= 0 &&
                                         (got->isInside(p) || acceptedAsNear(mesh, got, p));
    if (!ok)
        ADD_FAILURE() << "node walk at " << describe(p) << ": got triangle " << indexIn(mesh, got)
                      << ", brute force " << indexIn(mesh, oracle);
    return ok;
}

// A one-triangle mesh for the centroid search: place(p, h) moves its corners around `p`
// (size h) and returns the centroid that the search looks for, formed as the library forms it.
class CentroidProbe {
public:
    CentroidProbe() {
        mesh_.reinitialize(3, 3, 1);
        for (int k = 0; k < 3; ++k) {
            mesh_.getNode(k).setId(k);
            mesh_.getEdge(k).setNode(0, mesh_.getNodePtr(k));
            mesh_.getEdge(k).setNode(1, mesh_.getNodePtr((k + 1) % 3));
        }
        mesh_.getTri(0).setEdge3(mesh_.getEdgePtr(0), mesh_.getEdgePtr(1), mesh_.getEdgePtr(2));
    }
    Ostrel::vector place(const Ostrel::vector& p, Ostrel::Real h) {
        mesh_.getNode(0).setVector(p + Ostrel::vector(h, 0, 0));
        mesh_.getNode(1).setVector(p + Ostrel::vector(-0.5 * h, h, 0));
        mesh_.getNode(2).setVector(p + Ostrel::vector(-0.5 * h, -h, 0));
        const Ostrel::tri_face& t = mesh_.getTri(0);
        return ((t.getNode(0)->getVector() + t.getNode(1)->getVector()) +
                t.getNode(2)->getVector()) /
               3.0;
    }
    const Ostrel::tri_face* triangle() const { return mesh_.getTriPtr(0); }

private:
    Ostrel::tri_mesh mesh_;
};

// Reproducible uniform numbers in [0, 1) (the distributions of <random> differ between
// standard libraries; the engine does not).
class Uniform {
public:
    explicit Uniform(std::uint64_t seed) : engine_(seed) {}
    Ostrel::Real operator()() { return static_cast<Ostrel::Real>(engine_() >> 11) * 0x1p-53; }
    Ostrel::Real operator()(Ostrel::Real lo, Ostrel::Real hi) { return lo + (hi - lo) * (*this)(); }
    int index(int n) { return static_cast<int>((*this)() * n); }

private:
    std::mt19937_64 engine_;
};

// The triangle of least distanceEdge, the lowest index among equals, by a scan of them all;
// `best` receives its distance (+infinity with null).
inline const Ostrel::tri_face* nearestByScan(const Ostrel::tri_mesh& mesh, const Ostrel::vector& p,
                                             Ostrel::Real& best) {
    best = std::numeric_limits<Ostrel::Real>::infinity();
    const Ostrel::tri_face* found = nullptr;
    for (int i = 0; i < mesh.getnTri(); ++i) {
        const Ostrel::Real d = mesh.getTriPtr(i)->distanceEdge(p);
        if (d < best) {
            best = d;
            found = mesh.getTriPtr(i);
        }
    }
    return found;
}

// A found location is consistent: its triangle and corner indices are the mesh's, the weights
// are not negative, sum to 1 and rebuild the point to within 1e-12 of `size` (plus the rounding
// of the corners' magnitude), and the distance is the face's. Returns false after reporting a
// failure.
inline bool expectConsistentLocation(const Ostrel::tri_mesh& mesh, const Ostrel::vector& p,
                                     const Ostrel::tri_location& loc, Ostrel::Real size,
                                     const char* what) {
    const Ostrel::tri_face* t = loc.tri;
    bool ok = loc.index >= 0 && loc.index < mesh.getnTri() && mesh.getTriPtr(loc.index) == t &&
              loc.distance == t->distanceEdge(p);
    Ostrel::vector rebuilt;
    Ostrel::Real sum = 0;
    for (int i = 0; ok && i < 3; ++i) {
        ok = t->getNode(i) == mesh.getNodePtr(loc.node[i]) && loc.weight[i] >= 0;
        rebuilt = rebuilt + t->getNode(i)->getVector() * loc.weight[i];
        sum += loc.weight[i];
    }
    // Coordinates far from the origin round at their own magnitude.
    Ostrel::Real magnitude = 0;
    for (int i = 0; ok && i < 3; ++i) {
        const Ostrel::vector c = t->getNode(i)->getVector();
        magnitude = std::max(
            magnitude,
            std::max(std::fabs(c.getx()), std::max(std::fabs(c.gety()), std::fabs(c.getz()))));
    }
    const Ostrel::Real slack =
        1e-12 * size + 8 * std::numeric_limits<Ostrel::Real>::epsilon() * magnitude;
    ok = ok && std::fabs(sum - 1) <= 1e-15 && (rebuilt - loc.point).norm() <= slack;
    if (!ok)
        ADD_FAILURE() << what << " at " << describe(p) << ": inconsistent location on triangle "
                      << loc.index << ", weights " << loc.weight[0] << " " << loc.weight[1] << " "
                      << loc.weight[2] << ", distance " << loc.distance;
    return ok;
}

// The same location to the bit.
inline bool sameLocation(const Ostrel::tri_location& a, const Ostrel::tri_location& b) {
    return a.tri == b.tri && a.index == b.index && a.distance == b.distance &&
           a.point.getx() == b.point.getx() && a.point.gety() == b.point.gety() &&
           a.point.getz() == b.point.getz() && a.weight[0] == b.weight[0] &&
           a.weight[1] == b.weight[1] && a.weight[2] == b.weight[2];
}

// The locator's locations of `points` against the scans: nearest is the nearest triangle of the
// scan at its distance, bounded by the largest distance exactly at that distance; nearestAll,
// given the points in a shuffled order, answers each as nearest does; locateOnSurface and
// locateOnSurfaceAll find a containing triangle exactly when the brute force does, and with a
// wider tolerance take the nearest location when it lies within it. `size` is the mesh's
// extent.
inline void expectLocationsAgree(const Ostrel::tri_mesh& mesh, const Ostrel::tri_locator& locator,
                                 std::vector<Ostrel::vector> points, Ostrel::Real size) {
    using Ostrel::tri_location;
    const Ostrel::Real wide = 1e-2;
    Uniform rnd(99);
    for (std::size_t k = points.size(); k > 1; --k)
        std::swap(points[k - 1], points[static_cast<std::size_t>(rnd.index(static_cast<int>(k)))]);
    const int n = static_cast<int>(points.size());
    std::vector<tri_location> all(points.size()), surface(points.size()), wideAll(points.size());
    locator.nearestAll(n, points.data(), all.data());
    locator.locateOnSurfaceAll(n, points.data(), surface.data());
    locator.locateOnSurfaceAll(n, points.data(), wideAll.data(), wide);
    for (int q = 0; q < n; ++q) {
        const Ostrel::vector& p = points[q];
        Ostrel::Real want = 0;
        const Ostrel::tri_face* scan = nearestByScan(mesh, p, want);
        const tri_location loc = locator.nearest(p);
        if (loc.tri != scan || (scan != nullptr && loc.distance != want)) {
            ADD_FAILURE() << "nearest at " << describe(p) << ": triangle " << loc.index << " at "
                          << loc.distance << ", scan " << indexIn(mesh, scan) << " at " << want;
            return;
        }
        if (!sameLocation(all[q], loc)) {
            ADD_FAILURE() << "nearestAll at " << describe(p) << ": triangle " << all[q].index
                          << ", nearest " << loc.index;
            return;
        }
        if (scan == nullptr) continue;
        if (!expectConsistentLocation(mesh, p, loc, size, "nearest")) return;
        const Ostrel::Real below = std::nextafter(want, Ostrel::Real(-1));
        if (!sameLocation(locator.nearest(p, want), loc) ||
            (want > 0 && locator.nearest(p, below).found())) {
            ADD_FAILURE() << "nearest within " << want << " at " << describe(p);
            return;
        }
        const Ostrel::tri_face* oracle = mesh.findMatchedFaceBruteForce(p);
        const tri_location on = locator.locateOnSurface(p);
        if (!expectContaining(mesh, p, oracle, on.tri, "locateOnSurface") ||
            !expectContaining(mesh, p, oracle, surface[q].tri, "locateOnSurfaceAll"))
            return;
        if (on.found() && !expectConsistentLocation(mesh, p, on, size, "locateOnSurface")) return;
        const tri_location w = locator.locateOnSurface(p, wide);
        bool wideOk = oracle != nullptr ? w.found() && w.tri->isInside(p)
                                        : (w.found() ? sameLocation(w, loc) : true);
        if (oracle == nullptr && !w.found()) {
            const Ostrel::vector a = scan->getNode(0)->getVector();
            const Ostrel::vector b = scan->getNode(1)->getVector();
            const Ostrel::vector c = scan->getNode(2)->getVector();
            const Ostrel::Real longest =
                std::max((b - a).norm(), std::max((c - b).norm(), (a - c).norm()));
            wideOk = !(want <= wide * longest);
        }
        if (!wideOk || wideAll[q].found() != w.found() ||
            (w.found() && !expectConsistentLocation(mesh, p, wideAll[q], size, "batch"))) {
            ADD_FAILURE() << "locateOnSurface with tolerance " << wide << " at " << describe(p)
                          << ": triangle " << w.index << ", batch " << wideAll[q].index
                          << ", nearest " << loc.index << " at " << want;
            return;
        }
    }
}

}  // namespace ostrel_test

#endif
