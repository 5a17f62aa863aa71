// Checks of the point searches against the brute-force answer, shared by the tests that run
// many points through every search (hostile fixtures, real meshes).
#ifndef OSTREL_TESTS_LOCATION_ORACLE_H
#define OSTREL_TESTS_LOCATION_ORACLE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/trimesh_mesh.h"

namespace ostrel_test {

// Index of `f` in the mesh's triangle array, or -1 when it is not one of its triangles.
inline long indexIn(const Ostrel::tri_mesh& mesh, const Ostrel::tri_face* f) {
    if (f == nullptr || mesh.getnTri() <= 0) return -1;
    const std::less<const Ostrel::tri_face*> before;
    const Ostrel::tri_face* first = mesh.getTriPtr(0);
    if (before(f, first) || !before(f, first + mesh.getnTri())) return -1;
    return static_cast<long>(f - first);
}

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

}  // namespace ostrel_test

#endif
