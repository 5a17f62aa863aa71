// What a mesh is, beyond its counts: the edges and nodes where it is not a manifold, the pairs
// of triangles that disagree on their orientation, repeated and degenerate triangles, and the
// boundary, for a caller that wants to know before it trusts the mesh's answers.
#ifndef OSTREL_TRIMESH_REPORT_H
#define OSTREL_TRIMESH_REPORT_H

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "ostrel/export.h"
#include "ostrel/trimesh_declaration.h"

namespace Ostrel {

/// The shape of a mesh's connectivity, read from its triangles' corners (node-array indices)
/// and positions. An edge here is an unordered pair of nodes used by a side of a triangle,
/// whatever edge records carry it. Each count comes with up to `LISTED` instances, the lowest
/// first (edges by node pair, triangles and nodes by index).
struct OSTREL_API tri_mesh_report {
    static constexpr int LISTED = 8;  ///< instances kept per kind
    using Pair = std::array<std::int64_t, 2>;

    std::int64_t nodes = 0;      ///< nodes of the mesh
    std::int64_t triangles = 0;  ///< triangles of the mesh
    std::int64_t edges = 0;      ///< distinct node pairs used by the triangles
    std::int64_t parts = 0;      ///< parts connected through shared node pairs
    std::int64_t broken = 0;     ///< triangles without three corners in the node array (left out)
    std::int64_t boundaryEdges = 0;        ///< node pairs used by one triangle
    std::int64_t boundaryLoops = 0;        ///< connected runs of boundary edges
    std::int64_t nonManifoldEdges = 0;     ///< node pairs used by three or more triangles
    std::int64_t fins = 0;                 ///< triangles on such a pair whose other sides are
                                           ///< boundary: a flap hanging off the surface
    std::int64_t nonManifoldNodes = 0;     ///< nodes whose triangles form two or more fans that
                                           ///< share no side at the node (a bow-tie)
    std::int64_t inconsistentEdges = 0;    ///< pairs of two triangles that run the same way
    std::int64_t duplicateTriangles = 0;   ///< triangles on the same three nodes as a lower one
    std::int64_t degenerateTriangles = 0;  ///< twice the area at most 1e-12 times the longest
                                           ///< side squared (coincident or collinear corners)
    std::int64_t isolatedNodes = 0;        ///< nodes of no triangle

    std::vector<Pair> firstNonManifoldEdges;          ///< node pairs, ascending
    std::vector<std::int64_t> firstFins;              ///< triangle indices, ascending
    std::vector<std::int64_t> firstNonManifoldNodes;  ///< node indices, ascending
    std::vector<Pair> firstInconsistentEdges;         ///< node pairs, ascending
    std::vector<std::int64_t> firstDuplicates;        ///< triangle indices, ascending
    std::vector<std::int64_t> firstDegenerate;        ///< triangle indices, ascending

    /// True when the mesh is an orientable manifold, consistently oriented, with no repeated or
    /// degenerate triangle (a boundary is allowed).
    bool clean() const;
};

/// The report of `mesh`. Reads the mesh, changes nothing; linear apart from a sort of the
/// triangles' sides. Exhausted memory throws std::bad_alloc.
OSTREL_API tri_mesh_report reportMesh(const tri_mesh& mesh);

/// Writes the report as lines "<what>: <count>" followed, for a count above 0 with instances,
/// by " (first: ...)"; with `problemsOnly`, the counts line and only the kinds found.
OSTREL_API void printMeshReport(const tri_mesh_report& report, std::ostream& out,
                                bool problemsOnly = false);

}  // namespace Ostrel

#endif
