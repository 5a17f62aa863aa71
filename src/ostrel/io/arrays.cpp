// The arrays between the files and the mesh: a mesh's arrays for the writers, the checks of a
// header's counts, and the polygon fans.
#include "ostrel/io/arrays.h"

#include <cstdint>
#include <string>

#include "ostrel/detail/array_index.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {
namespace io {

// Nodes are copied in node-array order, and each corner pointer becomes its index among the nNode
// nodes from node 0, as detail::indexInArray gives it. That index is negative when the pointer is
// not one of them. The first such corner stops the walk with `bad` set and `a` left partly filled.
bool meshArrays(const tri_mesh& m, MeshArrays& a, BadCorner& bad) {
    const int nNode = m.getnNode(), nTri = m.getnTri();
    const tri_node* first = nNode > 0 ? m.getNodePtr(0) : nullptr;
    // Counts without a node or triangle array are refused before anything is resized, with tri -1,
    // so that badCornerText names the missing arrays.
    if ((nNode > 0 && first == nullptr) || (nTri > 0 && m.getTriPtr(0) == nullptr)) {
        bad = BadCorner{-1, -1, false};
        return false;
    }
    // The count is widened before it is tripled, so the product is formed in size_t, not int.
    a.xyz.resize(3 * static_cast<std::size_t>(nNode));
    a.ids.resize(static_cast<std::size_t>(nNode));
    for (int k = 0; k < nNode; ++k) {
        const tri_node& nd = first[k];
        a.xyz[3 * static_cast<std::size_t>(k)] = nd.getx();
        a.xyz[3 * static_cast<std::size_t>(k) + 1] = nd.gety();
        a.xyz[3 * static_cast<std::size_t>(k) + 2] = nd.getz();
        a.ids[static_cast<std::size_t>(k)] = nd.getId();
    }
    a.corners.resize(3 * static_cast<std::size_t>(nTri));
    a.flags.resize(static_cast<std::size_t>(nTri));
    for (int t = 0; t < nTri; ++t) {
        const tri_face* f = m.getTriPtr(t);
        for (int j = 0; j < 3; ++j) {
            const tri_node* nd = f->getNode(j);
            const std::int64_t k = detail::indexInArray(nd, first, nNode);
            if (k < 0) {
                // `foreign` tells a null corner (false) from a pointer outside the node array
                // (true).
                bad = BadCorner{t, j, nd != nullptr};
                return false;
            }
            a.corners[3 * static_cast<std::size_t>(t) + j] = static_cast<int>(k);
        }
        a.flags[static_cast<std::size_t>(t)] = f->getFlag();
    }
    return true;
}

std::string badCornerText(const BadCorner& bad) {
    return bad.tri < 0 ? std::string("the mesh has counts but no arrays")
                       : "triangle " + std::to_string(bad.tri) + " lacks a corner of this mesh";
}

// Negative counts are refused first, then counts beyond MAX_COUNT, both before the products are
// formed. Each number needs a digit and, all but the last, a separator: 2 nodes of 3 fields and 1
// triangle of 3 make 9 numbers, which need at least 17 bytes.
Fault checkCounts(const std::string& where, std::size_t bytes, long long n, int nFields,
                  const char* nWord, long long m, int mFields, const char* mWord) {
    const std::string both =
        std::to_string(n) + " " + nWord + ", " + std::to_string(m) + " " + mWord;
    if (n < 0 || m < 0) return fault(ERR_COUNT, where, "negative count (" + both + ")");
    if (n > MAX_COUNT || m > MAX_COUNT)
        return fault(
            ERR_COUNT, where,
            "count too large (" + both + "; at most " + std::to_string(MAX_COUNT) + " each)");
    const long long numbers = n * nFields + m * mFields;
    // Zero numbers need no bytes, and the guard keeps 2 * 0 - 1 out of the comparison.
    if (numbers > 0 && 2 * numbers - 1 > static_cast<long long>(bytes))
        return fault(ERR_COUNT, where,
                     std::to_string(n) + " " + nWord + " and " + std::to_string(m) + " " + mWord +
                         " cannot fit in the " + std::to_string(bytes) + " bytes that follow");
    return Fault{};
}

void appendPointsAndFaces(std::string& out, const MeshArrays& a, const char* pointPrefix,
                          const char* facePrefix, long long offset) {
    for (std::size_t k = 0; k < a.xyz.size(); k += 3) appendLine(out, pointPrefix, &a.xyz[k]);
    for (std::size_t t = 0; t < a.corners.size(); t += 3)
        appendLine(out, facePrefix, &a.corners[t], offset);
}

// Returns j from 1 on, so 0 can mean none: for {5, 6, 5, 7}, j = 1 gives (5, 6, 5) and returns 1.
std::size_t fanRepeat(const std::vector<int>& poly) {
    for (std::size_t j = 1; j + 1 < poly.size(); ++j)
        if (poly[0] == poly[j] || poly[j] == poly[j + 1] || poly[j + 1] == poly[0]) return j;
    return 0;
}

void addFan(const std::vector<int>& poly, MeshArrays& a) {
    // A polygon of k corners adds k - 2 triangles sharing corner 0: {a, b, c, d} gives (a, b, c)
    // and (a, c, d), and fewer than three corners add none.
    for (std::size_t j = 1; j + 1 < poly.size(); ++j) {
        a.corners.push_back(poly[0]);
        a.corners.push_back(poly[j]);
        a.corners.push_back(poly[j + 1]);
    }
}

}  // namespace io
}  // namespace Ostrel
