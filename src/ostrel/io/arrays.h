// The arrays a reader hands to the one build path, and those a writer takes from a mesh; the
// splitting of polygons into fans. Private to the library; never installed.
#ifndef OSTREL_IO_ARRAYS_H
#define OSTREL_IO_ARRAYS_H

#include <cstddef>
#include <string>
#include <vector>

#include "ostrel/global.h"
#include "ostrel/io/text.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_mesh.h"

namespace Ostrel {
namespace io {

/// A mesh as plain arrays: node k at xyz[3k .. 3k+2] with id ids[k] (k when ids is empty),
/// triangle t with corners corners[3t .. 3t+2] (node indices) and flag flags[t] (0 when flags
/// is empty).
struct MeshArrays {
    std::vector<Real> xyz;
    std::vector<int> ids;
    std::vector<int> corners;
    std::vector<int> flags;
    int dropped = 0;  // facets without area a reader left out (verbose imports say how many)
    Progress* progress = nullptr;  // borrowed: where a reader tells how far it got, or none
    int nodeCount() const { return static_cast<int>(xyz.size() / 3); }
    int triCount() const { return static_cast<int>(corners.size() / 3); }
};

/// The one way from a reader's arrays into a mesh: the build path of importFromArrays.
struct Access {
    /// Replaces the content of `mesh` with the mesh the arrays describe. The arrays must be
    /// checked (finite positions, corner indices in range and distinct within each triangle,
    /// ids as buildNodeToFace wants them). Exhausted memory throws std::bad_alloc and leaves
    /// the mesh as it was.
    static void build(tri_mesh& mesh, const MeshArrays& a) {
        mesh.buildChecked(a.nodeCount(), a.xyz.data(), a.ids.empty() ? nullptr : a.ids.data(),
                          a.triCount(), a.corners.data(),
                          a.flags.empty() ? nullptr : a.flags.data());
    }
};

/// A corner a writer cannot write: triangle `tri` has no corner `corner` (`foreign` false) or
/// one outside the mesh's node array (`foreign` true); `tri` is -1 for a mesh with counts but
/// no arrays.
struct BadCorner {
    int tri = -1;
    int corner = -1;
    bool foreign = false;
};

/// What a writer says of a corner it cannot write: "triangle t lacks a corner of this mesh".
std::string badCornerText(const BadCorner& bad);

/// The mesh as arrays: positions and ids in node-array order, corners as node-array indices,
/// flags. False, with `bad` telling where, for a triangle without its corners in this mesh.
/// Exhausted memory throws std::bad_alloc.
bool meshArrays(const tri_mesh& m, MeshArrays& a, BadCorner& bad);

/// The two counts of a header, n records of `nFields` numbers and m of `mFields`, checked: not
/// negative, at most MAX_COUNT, and fitting in the `bytes` that follow the header (a number
/// takes at least a digit and a separator, the last one possibly none). A fault ERR_COUNT
/// otherwise, naming the records `nWord` and `mWord`.
Fault checkCounts(const std::string& where, std::size_t bytes, long long n, int nFields,
                  const char* nWord, long long m, int mFields, const char* mWord);

/// Appends a text mesh: a point line `pointPrefix` x y z per node, then a face line
/// `facePrefix` a b c per triangle, the corners shifted by `offset` (the OFF and OBJ writers).
void appendPointsAndFaces(std::string& out, const MeshArrays& a, const char* pointPrefix,
                          const char* facePrefix, long long offset);

/// Polygons become the fans (p0, pj, pj+1), j = 1 .. k-2, of their corners p0 .. pk-1. A
/// polygon may name one node twice as long as no triangle of its fan does.
/// A polygon closed by repeating its first corner at its end (f 1 2 3 4 1) is the polygon
/// without the repeat: drops it from a polygon of more than three corners.
inline void dropClosingCorner(std::vector<int>& poly) {
    if (poly.size() > 3 && poly.back() == poly.front()) poly.pop_back();
}
/// The first j whose fan triangle (p0, pj, pj+1) names one node twice, or 0 when none does.
std::size_t fanRepeat(const std::vector<int>& poly);
/// Whether the fan of a polygon of `size` corners keeps the triangles within MAX_COUNT.
inline bool fanFits(const MeshArrays& a, std::size_t size) {
    return a.corners.size() / 3 + (size - 2) <= static_cast<std::size_t>(MAX_COUNT);
}
/// Appends the fan of a polygon of at least three corners.
void addFan(const std::vector<int>& poly, MeshArrays& a);

}  // namespace io
}  // namespace Ostrel

#endif
