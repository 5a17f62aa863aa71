// The OBJ format, reader and writer: "v x y z [more numbers]" and "f" statements of corners
// v, v/t, v/t/n or v//n (negative indices count back); every other statement is skipped.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "ostrel/io/formats.h"

namespace Ostrel {
namespace io {

namespace {

// The elements defined so far, which the indices of a face may name.
struct ObjCounts {
    long long v = 0, vt = 0, vn = 0;
};

// One corner "v", "v/t", "v/t/n" or "v//n": its vertex as a zero-based index into `node`.
Fault readObjCorner(const std::string& where, std::string_view corner, const ObjCounts& counts,
                    int& node) {
    // Up to three slash-separated indices: vertex, texture, normal; the texture one may be
    // empty (v//n).
    std::string_view parts[3];
    int nParts = 0;
    std::string_view rest = corner;
    while (true) {
        const std::size_t slash = rest.find('/');
        if (nParts == 3) return fault(ERR_SYNTAX, where, "bad corner " + quoted(corner));
        parts[nParts++] = rest.substr(0, slash);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    const long long limit[3] = {counts.v, counts.vt, counts.vn};
    const char* names[3] = {"vertex", "texture", "normal"};
    const char* single[3] = {"vertex", "texture coordinate", "normal"};
    const char* plural[3] = {"vertices", "texture coordinates", "normals"};
    long long idx[3] = {0, 0, 0};
    for (int p = 0; p < nParts; ++p) {
        if (parts[p].empty() && p == 1 && nParts == 3) continue;
        if (parseInteger(parts[p], idx[p]) != Parse::OK || idx[p] == 0)
            return fault(ERR_SYNTAX, where, "bad corner " + quoted(corner));
        const long long resolved = idx[p] < 0 ? limit[p] + idx[p] : idx[p] - 1;
        if (resolved < 0 || resolved >= limit[p])
            return fault(ERR_INDEX, where,
                         std::string(names[p]) + " index " + std::to_string(idx[p]) +
                             " out of range (" + std::to_string(limit[p]) + " " +
                             (limit[p] == 1 ? single[p] : plural[p]) + " so far)");
        idx[p] = resolved;
    }
    node = static_cast<int>(idx[0]);
    return Fault{};
}

Fault readObjVertex(const std::string& where, const std::vector<std::string_view>& tok,
                    MeshArrays& a) {
    if (tok.size() < 4) return fault(ERR_SYNTAX, where, "a vertex needs x, y and z");
    Real v[3];
    for (std::size_t i = 1; i < tok.size(); ++i) {
        Real r;
        if (parseReal(tok[i], r) == Parse::NOT_NUMBER)
            return fault(ERR_SYNTAX, where, "not a number: " + quoted(tok[i]));
        if (i <= 3) v[i - 1] = r;
    }
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        return fault(ERR_VALUE, where, "a coordinate is NaN or infinite");
    if (a.nodeCount() >= MAX_COUNT) return fault(ERR_COUNT, where, "too many vertices");
    a.xyz.insert(a.xyz.end(), v, v + 3);
    return Fault{};
}

Fault readObjFace(const std::string& where, const std::vector<std::string_view>& tok,
                  const ObjCounts& counts, std::vector<int>& poly, MeshArrays& a) {
    if (tok.size() < 4) return fault(ERR_SYNTAX, where, "a face needs three corners");
    poly.resize(tok.size() - 1);
    for (std::size_t i = 1; i < tok.size(); ++i) {
        Fault f = readObjCorner(where, tok[i], counts, poly[i - 1]);
        if (f.code != 0) return f;
    }
    std::vector<int> sorted(poly);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return fault(ERR_INDEX, where, "a face repeats a corner");
    if (!fanFits(a, poly.size())) return fault(ERR_COUNT, where, "too many triangles");
    addFan(poly, a);
    return Fault{};
}

}  // namespace

Fault readObj(std::string_view text, MeshArrays& a) {
    Lines lines(text, '#');
    std::vector<std::string_view> tok;
    std::vector<int> poly;
    ObjCounts counts;
    while (lines.nextFields(tok)) {
        const std::string where = lineRef(lines.number());
        const std::string_view key = tok[0];
        if (!std::isalpha(static_cast<unsigned char>(key[0])))
            return fault(ERR_SYNTAX, where, "not an OBJ statement: " + quoted(key));
        Fault f;
        if (key == "v") {
            f = readObjVertex(where, tok, a);
            counts.v = a.nodeCount();
        } else if (key == "vt") {
            ++counts.vt;
        } else if (key == "vn") {
            ++counts.vn;
        } else if (key == "f") {
            f = readObjFace(where, tok, counts, poly, a);
        }
        if (f.code != 0) return f;
    }
    return Fault{};
}

std::string objText(const MeshArrays& a) {
    std::string s = "# " + std::to_string(a.nodeCount()) + " vertices, " +
                    std::to_string(a.triCount()) + " triangles\n";
    appendPointsAndFaces(s, a, "v ", "f ", 1);
    return s;
}

}  // namespace io
}  // namespace Ostrel
