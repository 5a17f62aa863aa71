// The container of one triangulated surface mesh: its node, edge and triangle arrays, the
// per-node triangle lists, the lookup trees, and the queries over the whole mesh.
#ifndef OSTREL_TRIMESH_MESH_H
#define OSTREL_TRIMESH_MESH_H

#include <cstdint>
#include <list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ostrel/constants.h"
#include "ostrel/export.h"
#include "ostrel/global.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/trimesh_edge.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_node.h"
#include "ostrel/trimesh_progress.h"
#include "ostrel/trimesh_sort.h"
#include "ostrel/vector.h"

namespace Ostrel {

namespace builder {
struct MeshBuilder;
}
namespace io {
struct Access;  // the library's file readers: their way into the build path (not public)
}

/// Orientation of a triangle relative to the first triangle of its connected part: RH the same
/// way, LH the opposite way, NA when it cannot be told.
enum TriNormalDirection { RH = 0, LH = 1, NA = 2 };

/// A list of triangles, for callers that gather triangles (the mesh's own per-node lists are
/// runs of one shared array, see tri_mesh).
typedef std::list<tri_face*> ListFace;

/// A triangulated surface mesh.
///
/// Invariant: while `tri_`, `edge_` and `node_` are not null they hold `nTri_`, `nEdge_` and
/// `nNode_` records; `normal_` holds one entry per triangle whenever it is not null; while
/// `nodeToFace_` is not null it holds `nNodeToFace_` per-node lists (entry k: the triangles
/// whose corner has id k, ascending), each a run of the one array `nodeFaces_`.
///
/// Storage: a mesh costs a handful of heap blocks whatever its size: the three record arrays
/// (the records keep their slots inside, see tri_edge and tri_face), the normals and the two
/// arrays of the per-node lists.
///
/// Ownership: the mesh owns the six arrays `tri_`, `edge_`, `node_`, `normal_` (array new;
/// array delete), `nodeToFace_` and `nodeFaces_` (detail::allocateLarge; releaseLarge), all
/// released in freeMemory, which reinitialize and the destructor run. Records point at one another
/// with borrowed pointers only. Every pointer or reference the mesh hands out stays valid until its
/// array is released (freeMemory, reinitialize, a successful import, the destructor) or replaced
/// (setTriPtr, setEdgePtr, setNodePtr). A mesh cannot be copied or assigned: a copy would release
/// the arrays twice.
///
/// Order of use: reinitialize(nNode, nEdge, nTri); fill node ids and positions, edge nodes and
/// triangle edges (tri_face::setEdge3); bind triangles to edges (regularize, or
/// tri_edge::bindTriangle); build the per-node lists (buildNodeToFace, which regularize calls);
/// build the lookup trees before a lookup. Or let importFromArrays or a file import do it all.
/// Queries are const and keep no state, so one mesh may be queried from several threads while
/// nobody changes it.
class OSTREL_API tri_mesh {
public:
    // ---- lifecycle ----------------------------------------------------------------------
    /// An empty mesh: counts 0, arrays null, trees empty, not verbose, unit 1.0.
    tri_mesh();
    tri_mesh(const tri_mesh&) = delete;
    tri_mesh& operator=(const tri_mesh&) = delete;
    /// Releases everything the mesh owns.
    ~tri_mesh();
    /// Releases the owned arrays (triangles, nodes, edges, normals, per-node lists) and
    /// empties the lookup trees, so that no tree keeps a pointer to a released record. The
    /// counts become 0, so a checked accessor stops rather than reads a released record.
    /// Harmless when repeated.
    void freeMemory();
    /// Releases what the mesh held, then creates nNode blank nodes, nEdge blank edges and nTri
    /// blank triangles. Keeps the name, verbose mode and unit. A negative count throws
    /// std::bad_array_new_length before anything changes. Exhausted memory throws
    /// std::bad_alloc; the arrays made before the failure stay, every array not made has count
    /// 0, and the mesh can still be reinitialized. The counts are not bound by MAX_COUNT: each
    /// array asks for exactly its count times its record's size, computed in size_t.
    void reinitialize(int nNode, int nEdge, int nTri);

    // ---- name and verbose mode ----------------------------------------------------------
    void setName(const char* fname);
    void setName(const std::string& fname);
    /// The name as a C string; valid until the name changes or the mesh ends.
    const char* getName() const;
    /// Stores `r` and writes "Verbose mode is set!\n" or "Verbose mode is disabled!\n" to
    /// standard output, on every call. Imports print their summary when asked to be verbose.
    void setVerbose(bool r);

    // ---- counts and element access ------------------------------------------------------
    int getnNode() const;
    int getnEdge() const;
    int getnTri() const;
    /// Addresses of element i, without any check of the index or the array.
    tri_face* getTriPtr(int i) const;
    tri_edge* getEdgePtr(int i) const;
    tri_node* getNodePtr(int i) const;
    /// Element i. An index outside 0 .. count-1 stops the program with the standard assertion
    /// report, in every build type.
    tri_face& getTri(int i);
    tri_edge& getEdge(int i);
    tri_node& getNode(int i);
    /// Orientation of triangle i (filled by regularize); no check of the index or the array.
    TriNormalDirection getNormal(int i) const;
    /// A number that changes whenever the mesh's arrays are replaced or released
    /// (reinitialize, every import, freeMemory, setTriPtr/setEdgePtr/setNodePtr), never the
    /// same for two meshes of the process; moving nodes or editing records keeps it. A locator
    /// built over the mesh compares it to refuse answering for arrays it never saw.
    std::uint64_t getGeneration() const;
    /// The mesh's unit of length, 1.0 unless set.
    Real getUnit() const;

    /// Install an array created with array new of the record type; the mesh then owns it. The
    /// array held before is not released, the counts are not changed and the trees are not
    /// touched: the caller keeps the invariant.
    void setTriPtr(tri_face* input);
    void setEdgePtr(tri_edge* input);
    void setNodePtr(tri_node* input);

    /// Copy the contents of one record into the element whose index is the record's id; a
    /// record whose id lies outside the array (or no array) is ignored.
    void setTri(tri_face* input);
    void setEdge(tri_edge* input);
    void setNode(tri_node* input);

    // ---- reporting ----------------------------------------------------------------------
    /// Writes the header line and the three counts to `out`; does not flush.
    void printSummary(std::ostream& out) const;
    /// Bytes of the three element arrays (records only), or the largest int when that does not
    /// fit in an int.
    int memCost() const;

    // ---- lookup trees and flags ---------------------------------------------------------
    /// Rebuild a tree from its array, ascending index; of equivalent records (tri_sort) the
    /// lowest index stays. A tree does not follow later changes: rebuild it after changing
    /// positions, after setNodePtr/setEdgePtr/setTriPtr and after reinitialize or an import.
    /// Exhausted memory throws std::bad_alloc and leaves the tree held before.
    void buildNodeTree();
    void buildEdgeTree();
    void buildFaceTree();
    /// The mesh's own record equivalent to `input` under tri_sort, or null when the tree has
    /// none (also before the tree is built). `input` may belong to another mesh.
    tri_node* findNode(tri_node* input);
    tri_edge* findEdge(tri_edge* input);
    tri_face* findTri(tri_face* input);
    /// The distinct triangle flags, ascending; empty without triangles.
    std::vector<int> getFlagVector() const;

    // ---- neighbours -----------------------------------------------------------------------
    /// Fills the per-node triangle lists: one list per node id (ids must be distinct, not
    /// negative and at most 4 * nNode + 1023), each triangle put into the lists of its three
    /// corners in ascending triangle index. Returns false, and leaves the mesh without lists,
    /// when a node has no id, an id repeats or is too large, or a triangle lacks a corner.
    /// Exhausted memory throws std::bad_alloc and leaves the lists held before.
    bool buildNodeToFace();
    /// Every other triangle that shares a node with `fc`: the entries of the lists of corners
    /// 0, 1, 2 in this order, `fc` itself left out (identity), repeats kept (a triangle sharing
    /// an edge with `fc` appears twice). Corners whose id has no list (no lists built, or an id
    /// outside them) contribute nothing; null `fc` gives an empty list. The caller owns the
    /// list, not the triangles.
    std::list<const tri_face*> getNeighbourTriangles(const tri_face* fc) const;

    // ---- point location ----------------------------------------------------------------
    // Every search ends, writes nothing and changes nothing. Null means no triangle of the
    // mesh contains the point (by tri_face::isInside); a point with a NaN or infinite
    // coordinate is contained in none. A seed must be a triangle of this mesh; a seed outside
    // the triangle array is ignored (the walk starts at triangle 0).

    /// The lowest-index triangle that contains the point, or null.
    const tri_face* findMatchedFaceBruteForce(vector inputNode) const;
    /// Edge walk from `seed` (triangle 0 when null) across edges toward the point. When the
    /// walk reaches a dead end or returns to a state it was in (a cycle), it answers with the
    /// brute-force search instead, so the result is a triangle that contains the point, or
    /// null exactly when none does.
    const tri_face* findMatchedFace(vector inputNode, const tri_face* seed = nullptr) const;
    /// Node walk from `seed` (triangle 0 when null) through the triangles that share a node
    /// with the current one, read from the per-node lists (without lists it answers with the
    /// brute-force search). Of candidates at the same smallest distance the earliest wins:
    /// those through corner 0, 1, 2 in list order, the current triangle last. Also accepts the
    /// current triangle when the point is strictly nearer to it than to every neighbour, at a
    /// distance above 0 and below 0.1 times its circumradius. Dead ends and cycles answer with
    /// the brute-force search, as for the edge walk.
    const tri_face* findMatchedFaceByNode(vector inputNode, const tri_face* seed = nullptr) const;
    /// The edge walk from triangle 0 for the centroid ((P0 + P1) + P2) / 3.0 of `input`, which
    /// may belong to another mesh. Null when `input` is null or lacks a corner.
    const tri_face* findMatchedFace(const tri_face* input) const;

    // ---- building ------------------------------------------------------------------------
    /// Completes a mesh whose records the caller has filled (node ids and positions, edge
    /// nodes, triangle edges set with setEdge3, all edges in this mesh's edge array). Binds each
    /// triangle, ascending, to slot 0 of an edge it runs along and slot 1 of one it runs
    /// against (the other slot when a triangle running the same way took it; slot 2, 3, ...
    /// beyond two triangles). Then builds the per-node lists (buildNodeToFace) and the normal
    /// directions: RH or LH against the lowest-numbered triangle of each part connected through
    /// pairs of exactly two triangles, NA where a part cannot be oriented or a node pair carries
    /// three or more. Returns true for a consistently oriented manifold; false at once, with
    /// nothing allocated, when buildNodeToFace refuses the node ids. Exhausted memory throws
    /// std::bad_alloc with the bindings and normal directions as they were.
    bool regularize();
    /// Builds the whole mesh from `nNode` positions (xyz, 3 per node) and `nTri` triangles
    /// (corners, 3 zero-based node indices each, in the triangle's orientation), with optional
    /// flags (0 when null). Node k gets id k, triangle t id t; one edge per unordered node pair,
    /// numbered in order of first use (sides 0-1, 1-2, 2-0 of ascending triangles), node 0
    /// where its lowest-numbered triangle runs along it. Of more than two triangles on a pair,
    /// the two lowest-numbered share the edge and each further one gets its own. Then completes
    /// the mesh as regularize does. Isolated nodes are kept.
    ///
    /// Every importer and writer returns 0 or a code of trimesh_error.h (ERR_OPEN ...
    /// ERR_FORMAT) with one line to the message sink (trimesh_message.h) saying what and
    /// where; the mesh then holds what it held before. Counts above MAX_COUNT are ERR_COUNT.
    int importFromArrays(int nNode, const Real* xyz, int nTri, const int* corners,
                         const int* flags = nullptr);
    /// Builds this mesh from n triangles of another mesh (or of this one): corners equivalent
    /// under tri_sort (the same position snapped to TOLERANCE_NODE) become one node, numbered
    /// in order of first use; positions and flags are copied; then as importFromArrays, with
    /// triangle t from tris[t]. A negative n, a null array, a null entry, a triangle without
    /// its three corners, or one whose corners merge, is refused with one line on standard
    /// error and the mesh unchanged; so is a failed allocation.
    void ImportByTri(int n, const tri_face** tris);
    /// Reads a tri file (docs/formats.md): a line "nNode nTri", node lines, triangle lines, '#'
    /// comments. importFromTriFile: nodes "x y z", triangles of zero-based node indices.
    /// importFromTriFileById: nodes "id x y z" (ids distinct, 0 .. 4 * nNode + 1023; each node
    /// keeps its id), triangles of ids. importFromTriFileByIdMat: as by id, triangles
    /// "a b c mat" with mat as the flag. Then builds as importFromArrays and keeps the name.
    /// Returns 0 or an error code with one line "<file>:<line>: <what>"; verbose prints the
    /// summary on success.
    int importFromTriFile(const char* fname, bool verbose);
    int importFromTriFileById(const char* fname, bool verbose);
    int importFromTriFileByIdMat(const char* fname, bool verbose);
    /// Writes a tri file that the matching importer reads back bit for bit: mode 0 plain, 1 by
    /// id, 2 by id with the flag as material; 17 significant digits. Refuses, with one line and
    /// nothing written, an unknown mode, a triangle without its corners in this mesh, and in
    /// modes 1 and 2 node ids the importer would refuse. Verbose prints the summary on success.
    void exportToTriFile(const char* fname, int mode, bool verbose) const;
    /// Reads an OFF file (docs/formats.md): an optional keyword (OFF, COFF, NOFF, ...), the
    /// counts, vertex records "x y z", face records "k i1 .. ik" split into fans; extra columns
    /// ignored. Errors, verbose and the build as for the tri files.
    int importFromOffFile(const char* fname, bool verbose);
    /// Reads a mesh file of any format of docs/formats.md (tri, OFF, OBJ, STL, PLY), once. The
    /// content decides first (a "ply" line, a binary STL size, an OFF keyword, a "solid"
    /// start), then the extension in any letter case; an unknown format is ERR_FORMAT. Returns
    /// 0, or a code with one line naming the file and the line (or byte offset), the mesh then
    /// unchanged; verbose prints the summary on success.
    /// `progress`, when set, hears the bytes parsed out of the file's size (every hundredth, at
    /// least 64 KiB) and (size, size) once when the mesh is built, none after a failure. An
    /// exception it throws leaves the import, the mesh unchanged unless it came from that call.
    int importFromFile(const char* fname, bool verbose, const tri_progress& progress = nullptr);
    /// importFromFile for a file that may hold points alone (an OBJ of vertices, a PLY without
    /// faces, a scan): the same reading, but a file without triangles gives a mesh of its nodes
    /// and no triangles instead of ERR_EMPTY. The way to read a point cloud.
    int importNodesFromFile(const char* fname, bool verbose,
                            const tri_progress& progress = nullptr);
    /// Writes the mesh in the format its extension names (docs/formats.md): .tri, .off, .obj,
    /// .ply (binary), .stl (binary, float32) or .stla (text STL); text with 17 significant
    /// digits, so importFromFile gives every position back bit for bit. Returns 0, ERR_OPEN
    /// for a file that cannot be written, ERR_FORMAT for an unknown extension or a triangle
    /// without its corners in this mesh (ERR_VALUE for a coordinate beyond float in .stl),
    /// with one line; a refused export creates or changes no file. Verbose: the summary.
    int exportToFile(const char* fname, bool verbose) const;
    /// The mesh as the arrays importFromArrays takes: xyz 3 positions per node in node-array
    /// order, corners 3 node-array indices per triangle in its corner order, flags one per
    /// triangle; every writer writes these. Returns 0, or ERR_FORMAT for a triangle without
    /// its three corners in this mesh's node array (ERR_MEMORY when memory runs out), with one
    /// line to the message sink; the vectors are then left as they were.
    int exportToArrays(std::vector<Real>& xyz, std::vector<int>& corners,
                       std::vector<int>& flags) const;

private:
    friend struct builder::MeshBuilder;  // builds the arrays in place
    friend struct io::Access;
    // The build path of importFromArrays, ImportByTri and every file reader: replaces the
    // content with the mesh of arrays already checked (node k at xyz[3k..3k+2] with id ids[k],
    // or k when ids is null; triangle t with corners corners[3t..3t+2], node indices, and flag
    // flags[t], or 0 when flags is null), completed as importFromArrays says. Exhausted memory
    // throws std::bad_alloc and leaves the mesh as it was.
    void buildChecked(int nNode, const Real* xyz, const int* ids, int nTri, const int* corners,
                      const int* flags);
    // Exchanges the content (counts, arrays, normals, per-node lists) with `other` and empties
    // both trees; name, verbose mode and unit stay.
    void swapContent(tri_mesh& other);
    // Releases the per-node lists; the mesh then has none.
    void releaseNodeToFace();

    std::uint64_t generation_;                   // changed by every replacement of the arrays
    bool verbose_;                               // verbose mode, announced by setVerbose
    int nTri_;                                   // number of triangles in tri_
    int nEdge_;                                  // number of edges in edge_
    int nNode_;                                  // number of nodes in node_
    tri_face* tri_;                              // owned: array new, array delete in freeMemory
    tri_edge* edge_;                             // owned: array new, array delete in freeMemory
    tri_node* node_;                             // owned: array new, array delete in freeMemory
    std::set<tri_node*, tri_sort> treeNodePtr_;  // borrowed pointers into node_
    std::set<tri_edge*, tri_sort> treeEdgePtr_;  // borrowed pointers into edge_
    std::set<tri_face*, tri_sort> treeFacePtr_;  // borrowed pointers into tri_
    std::string name_;                           // the mesh's name
    TriNormalDirection* normal_;                 // owned: one per triangle, or null

    // One per-node list: the triangles first .. last-1 of nodeFaces_ (range-for gives them).
    struct FaceRun {
        tri_face* const* first;
        tri_face* const* last;
        tri_face* const* begin() const { return first; }
        tri_face* const* end() const { return last; }
    };
    FaceRun* nodeToFace_;   // owned: one list per node id, or null
    tri_face** nodeFaces_;  // owned: every list's triangles, or null
    int nNodeToFace_;       // number of lists in nodeToFace_
    Real unit_;             // unit of length
};

}  // namespace Ostrel

#endif
