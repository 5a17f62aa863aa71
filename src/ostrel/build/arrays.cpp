// Building a mesh from arrays (importFromArrays, and every file reader through the same path)
// or from the triangles of another mesh (ImportByTri), and a mesh's arrays (exportToArrays).
// The arrays are checked here; builder::MeshBuilder writes the records in place.
#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "ostrel/build/mesh_builder.h"
#include "ostrel/detail/message.h"
#include "ostrel/io/arrays.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_mesh.h"

namespace Ostrel {

namespace {

// The positions, when finite; 0, or an error code after one line (prefixed by `who`).
int checkPositions(const char* who, int nNode, const Real* xyz) {
    for (int k = 0; k < nNode; ++k)
        for (int c = 0; c < 3; ++c) {
            const Real v = xyz[3 * static_cast<std::size_t>(k) + c];
            if (!std::isfinite(v)) {
                detail::message(who, ": node ", k, ": coordinate ", c, " is not finite (", v, ")");
                return ERR_VALUE;
            }
        }
    return 0;
}

// The corners: node indices in range, three distinct ones per triangle.
int checkCorners(const char* who, int nNode, int nTri, const int* corners) {
    for (int t = 0; t < nTri; ++t) {
        const int* c = corners + 3 * static_cast<std::size_t>(t);
        for (int j = 0; j < 3; ++j)
            if (c[j] < 0 || c[j] >= nNode) {
                detail::message(who, ": triangle ", t, ": corner ", j, " is node ", c[j],
                                ", outside 0..", nNode - 1);
                return ERR_INDEX;
            }
        for (int j = 0; j < 3; ++j)
            if (c[j] == c[(j + 1) % 3]) {
                detail::message(who, ": triangle ", t, ": corners ", std::min(j, (j + 1) % 3),
                                " and ", std::max(j, (j + 1) % 3), " are both node ", c[j]);
                return ERR_INDEX;
            }
    }
    return 0;
}

// Checks the arrays of importFromArrays; 0, or an error code after one line on standard error
// (prefixed by `who`).
int checkArrays(const char* who, int nNode, const Real* xyz, int nTri, const int* corners) {
    if (nNode < 0 || nTri < 0) {
        detail::message(who, ": negative count (", nNode, " nodes, ", nTri, " triangles)");
        return ERR_COUNT;
    }
    if (nNode > MAX_COUNT || nTri > MAX_COUNT) {
        detail::message(who, ": count too large (", nNode, " nodes, ", nTri, " triangles; at most ",
                        MAX_COUNT, " each)");
        return ERR_COUNT;
    }
    if (nNode > 0 && xyz == nullptr) {
        detail::message(who, ": ", nNode, " nodes but no coordinate array");
        return ERR_NULL_ARRAY;
    }
    if (nTri > 0 && corners == nullptr) {
        detail::message(who, ": ", nTri, " triangles but no corner array");
        return ERR_NULL_ARRAY;
    }
    const int bad = checkPositions(who, nNode, xyz);
    return bad != 0 ? bad : checkCorners(who, nNode, nTri, corners);
}

// The corners of ImportByTri's triangles as arrays: corners equivalent under tri_sort (the same
// snapped position) become one node, numbered in order of first use. False after one line on
// standard error for a null triangle, a missing corner, a position that is not finite, or
// corners that merge.
bool gatherTriangles(int n, const tri_face** tris, std::vector<Real>& xyz,
                     std::vector<int>& corners, std::vector<int>& flags) {
    std::map<const tri_node*, int, tri_sort> nodeOf;
    for (int t = 0; t < n; ++t) {
        const tri_face* f = tris[t];
        if (f == nullptr) {
            detail::message("ImportByTri: triangle ", t, " is null");
            return false;
        }
        int* c = &corners[3 * static_cast<std::size_t>(t)];
        for (int j = 0; j < 3; ++j) {
            const tri_node* nd = f->getNode(j);
            if (nd == nullptr) {
                detail::message("ImportByTri: triangle ", t, " lacks corner ", j);
                return false;
            }
            if (!std::isfinite(nd->getx()) || !std::isfinite(nd->gety()) ||
                !std::isfinite(nd->getz())) {
                detail::message("ImportByTri: triangle ", t, ": corner ", j,
                                " has a coordinate that is not finite");
                return false;
            }
            const auto ins = nodeOf.emplace(nd, static_cast<int>(nodeOf.size()));
            if (ins.second) xyz.insert(xyz.end(), {nd->getx(), nd->gety(), nd->getz()});
            c[j] = ins.first->second;
        }
        for (int j = 0; j < 3; ++j)
            if (c[j] == c[(j + 1) % 3]) {
                detail::message("ImportByTri: triangle ", t, ": corners ", std::min(j, (j + 1) % 3),
                                " and ", std::max(j, (j + 1) % 3), " merge into one node");
                return false;
            }
        flags[t] = f->getFlag();
    }
    return true;
}

}  // namespace

// ---- building from arrays -------------------------------------------------------------------

void tri_mesh::buildChecked(int nNode, const Real* xyz, const int* ids, int nTri,
                            const int* corners, const int* flags) {
    // Built in place, into a mesh of its own, so that a failure leaves this one as it was.
    tri_mesh built;
    builder::MeshBuilder::build(built, nNode, xyz, ids, nTri, corners, flags);
    swapContent(built);
}

int tri_mesh::importFromArrays(int nNode, const Real* xyz, int nTri, const int* corners,
                               const int* flags) {
    const int bad = checkArrays("importFromArrays", nNode, xyz, nTri, corners);
    if (bad != 0) return bad;
    try {
        buildChecked(nNode, xyz, nullptr, nTri, corners, flags);
    } catch (const std::bad_alloc&) {
        detail::message("importFromArrays: out of memory for ", nNode, " nodes and ", nTri,
                        " triangles");
        return ERR_MEMORY;
    }
    return 0;
}

int tri_mesh::exportToArrays(std::vector<Real>& xyz, std::vector<int>& corners,
                             std::vector<int>& flags) const {
    io::MeshArrays a;
    io::BadCorner bad;
    try {
        if (!io::meshArrays(*this, a, bad)) {
            detail::message("exportToArrays: ", io::badCornerText(bad));
            return ERR_FORMAT;
        }
    } catch (const std::bad_alloc&) {
        detail::message("exportToArrays: out of memory for ", nNode_, " nodes and ", nTri_,
                        " triangles");
        return ERR_MEMORY;
    }
    xyz.swap(a.xyz);
    corners.swap(a.corners);
    flags.swap(a.flags);
    return 0;
}

void tri_mesh::ImportByTri(int n, const tri_face** tris) {
    if (n < 0 || n > MAX_COUNT) {
        detail::message("ImportByTri: bad triangle count ", n);
        return;
    }
    if (n > 0 && tris == nullptr) {
        detail::message("ImportByTri: ", n, " triangles but no array");
        return;
    }
    try {
        std::vector<Real> xyz;
        std::vector<int> corners(3 * static_cast<std::size_t>(n));
        std::vector<int> flags(static_cast<std::size_t>(n));
        if (!gatherTriangles(n, tris, xyz, corners, flags)) return;
        const int nNode = static_cast<int>(xyz.size() / 3);
        if (checkArrays("ImportByTri", nNode, xyz.data(), n, corners.data()) != 0) return;
        buildChecked(nNode, xyz.data(), nullptr, n, corners.data(), flags.data());
    } catch (const std::bad_alloc&) {
        detail::message("ImportByTri: out of memory for ", n, " triangles");
    }
}

}  // namespace Ostrel
