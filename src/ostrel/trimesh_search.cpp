// The mesh's own point searches: the brute force, the edge walk and the walk over the
// per-node triangle lists.
#include <limits>
#include <utility>

#include "ostrel/detail/array_index.h"
#include "ostrel/detail/cycle.h"
#include "ostrel/detail/geometry.h"
#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {

namespace {

// A walk's state is (current triangle, triangle just left): its next move depends on that
// alone, so a state seen twice means a cycle.
using WalkCycle = detail::BrentCycle<std::pair<const tri_face*, const tri_face*>>;

// The triangle a walk starts from: the seed when it is a triangle of this mesh, else the
// first triangle, or null for a mesh without triangles.
const tri_face* startTriangle(const tri_face* seed, const tri_face* tri, int nTri) {
    if (tri == nullptr || nTri <= 0) return nullptr;
    return detail::indexInArray(seed, tri, nTri) >= 0 ? seed : tri;
}

}  // namespace

const tri_face* tri_mesh::findMatchedFaceBruteForce(vector inputNode) const {
    if (!detail::isFinite(inputNode)) return nullptr;
    for (int i = 0; i < nTri_; ++i)
        if (tri_[i].isInside(inputNode)) return tri_ + i;
    return nullptr;
}

const tri_face* tri_mesh::findMatchedFace(vector inputNode, const tri_face* seed) const {
    if (!detail::isFinite(inputNode)) return nullptr;
    const tri_face* thisTri = startTriangle(seed, tri_, nTri_);
    if (thisTri == nullptr) return nullptr;
    const tri_face* backTraceTriangle = nullptr;
    WalkCycle cycle({thisTri, backTraceTriangle});
    for (;;) {
        if (thisTri->isInside(inputNode)) return thisTri;
        Real minDistance = MAX_DOUBLEFLOAT;
        const tri_face* triMin = nullptr;
        for (int i = 0; i < 3; ++i) {
            const tri_edge* edge = thisTri->getEdge(i);
            if (edge == nullptr) continue;
            const tri_face* nextTri = edge->findOtherTriangle(thisTri);
            if (nextTri == nullptr) continue;
            // A neighbour that contains the point would be the next current triangle, whose
            // first test returns it (the state is new: every triangle the walk stood on failed
            // that test), so it is returned at once.
            if (nextTri->isInside(inputNode)) return nextTri;
            // The triangle just left is never chosen by distance; its distance goes unused.
            if (nextTri == backTraceTriangle) continue;
            const Real distance = nextTri->distanceEdge(inputNode);
            if (distance < minDistance) {
                minDistance = distance;
                triMin = nextTri;
            }
        }
        backTraceTriangle = thisTri;
        if (triMin == nullptr) return findMatchedFaceBruteForce(inputNode);  // dead end
        thisTri = triMin;
        if (cycle.seen({thisTri, backTraceTriangle})) return findMatchedFaceBruteForce(inputNode);
    }
}

const tri_face* tri_mesh::findMatchedFaceByNode(vector inputNode, const tri_face* seed) const {
    if (!detail::isFinite(inputNode)) return nullptr;
    const tri_face* thisTri = startTriangle(seed, tri_, nTri_);
    if (thisTri == nullptr) return nullptr;
    // Fraction of the current triangle's circumradius within which the walk accepts it.
    const Real TOL_FINDMATCH = 0.1;
    const tri_face* backTraceTriangle = nullptr;
    WalkCycle cycle({thisTri, backTraceTriangle});
    const Real infinity = std::numeric_limits<Real>::infinity();
    for (;;) {
        if (thisTri->isInside(inputNode)) return thisTri;

        // The candidates are the neighbour list (the per-node lists of corners 0, 1, 2, the
        // current triangle left out) followed by the current triangle. The earliest candidate
        // at the smallest distance wins, as in a map from distance to the first triangle
        // inserted at it. The lists are read in place rather than copied.
        const tri_face* triMin = nullptr;
        Real minDistance = infinity;
        bool hasNeighbour = false;
        auto consider = [&](const tri_face* f) {
            Real dist = f->distanceEdge(inputNode);
            if (!(dist >= 0)) dist = infinity;  // a NaN distance (bad coordinates) ranks last
            if (triMin == nullptr || dist < minDistance) {
                minDistance = dist;
                triMin = f;
            }
        };
        for (int j = 0; j < 3 && nodeToFace_ != nullptr; ++j) {
            const tri_node* node = thisTri->getNode(j);
            if (node == nullptr) continue;
            const int iNodeId = node->getId();
            if (iNodeId < 0 || iNodeId >= nNodeToFace_) continue;
            for (const tri_face* f : nodeToFace_[iNodeId]) {
                if (f == thisTri) continue;
                hasNeighbour = true;
                consider(f);
            }
        }
        if (!hasNeighbour) return findMatchedFaceBruteForce(inputNode);  // dead end A
        consider(thisTri);

        if (triMin == thisTri && minDistance > 0 &&
            TOL_FINDMATCH * thisTri->getOuterRadius() > minDistance)
            return thisTri;
        if (triMin == backTraceTriangle) return findMatchedFaceBruteForce(inputNode);  // dead end B
        backTraceTriangle = thisTri;
        thisTri = triMin;
        if (cycle.seen({thisTri, backTraceTriangle})) return findMatchedFaceBruteForce(inputNode);
    }
}

const tri_face* tri_mesh::findMatchedFace(const tri_face* input) const {
    if (input == nullptr) return nullptr;
    const tri_node* n0 = input->getNode(0);
    const tri_node* n1 = input->getNode(1);
    const tri_node* n2 = input->getNode(2);
    if (n0 == nullptr || n1 == nullptr || n2 == nullptr) return nullptr;
    const vector ctr = ((n0->getVector() + n1->getVector()) + n2->getVector()) / 3.0;
    return findMatchedFace(ctr, nullptr);
}

}  // namespace Ostrel
