// The locator's triangles by node index, read once from its source, and the boundary of the
// surface they make as a chain of sides.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "ostrel/locator/side.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {
namespace locator {

namespace {

// Leaves out every triangle with a corner that is not finite.
void dropUnfinished(Surface& s) {
    for (std::int64_t t = 0; t < s.nTri; ++t) {
        if (!s.usable(t)) continue;
        bool finite = true;
        for (int i = 0; i < 3; ++i) {
            const detail::Vec3 v = s.cornerOf(t, i);
            finite = finite && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
        }
        if (!finite) s.corner[3 * t] = s.corner[3 * t + 1] = s.corner[3 * t + 2] = -1;
    }
}

}  // namespace

Surface surfaceOf(const Source& source) {
    Surface s;
    s.nTri = source.nTri();
    if (source.mesh() == nullptr) {
        s.nNode = source.nNode();
        s.xyz = source.xyz();
        s.corner = source.corners();
        dropUnfinished(s);
        return s;
    }
    const tri_mesh& mesh = *source.mesh();
    const std::int64_t nNode = source.nNode();
    const tri_node* first = nNode > 0 ? mesh.getNodePtr(0) : nullptr;
    s.xyz.reserve(3 * static_cast<std::size_t>(nNode));
    for (std::int64_t k = 0; k < nNode; ++k) {
        const vector v = first[k].getVector();
        s.xyz.insert(s.xyz.end(), {v.getx(), v.gety(), v.getz()});
    }
    s.nNode = nNode;
    // Corners outside the node array, each record given the next index once.
    std::unordered_map<const tri_node*, std::int32_t> foreign;
    s.corner.assign(3 * static_cast<std::size_t>(s.nTri), -1);
    for (std::int64_t t = 0; t < s.nTri; ++t) {
        const tri_face* f = source.face(static_cast<int>(t));
        const tri_node* c[3] = {f->getNode(0), f->getNode(1), f->getNode(2)};
        if (c[0] == nullptr || c[1] == nullptr || c[2] == nullptr) continue;
        for (int i = 0; i < 3; ++i) {
            std::int32_t index;
            if (first != nullptr && c[i] >= first && c[i] < first + nNode) {
                index = static_cast<std::int32_t>(c[i] - first);
            } else {
                const auto found = foreign.emplace(c[i], static_cast<std::int32_t>(s.nNode));
                if (found.second) {
                    const vector v = c[i]->getVector();
                    s.xyz.insert(s.xyz.end(), {v.getx(), v.gety(), v.getz()});
                    ++s.nNode;
                }
                index = found.first->second;
            }
            s.corner[3 * t + i] = index;
        }
    }
    dropUnfinished(s);
    return s;
}

// Every side as (lower node, higher node, +1 when run from lower to higher, -1 otherwise),
// sorted by node pair; runs of one pair summed.
Boundary boundaryOf(const Surface& s) {
    struct Side {
        std::int32_t lo, hi, way;
    };
    std::vector<Side> sides;
    sides.reserve(3 * static_cast<std::size_t>(s.nTri));
    for (std::int64_t t = 0; t < s.nTri; ++t) {
        if (!s.usable(t)) continue;
        for (int i = 0; i < 3; ++i) {
            const std::int32_t u = s.corner[3 * t + i], v = s.corner[3 * t + (i + 1) % 3];
            if (u == v) continue;  // a side of no length bounds nothing
            sides.push_back(u < v ? Side{u, v, 1} : Side{v, u, -1});
        }
    }
    std::sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) {
        return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi;
    });
    Boundary b;
    for (std::size_t k = 0; k < sides.size();) {
        std::size_t end = k;
        std::int32_t net = 0, forward = 0;
        for (; end < sides.size() && sides[end].lo == sides[k].lo && sides[end].hi == sides[k].hi;
             ++end) {
            net += sides[end].way;
            forward += sides[end].way > 0 ? 1 : 0;
        }
        if (end - k != 2 || forward != 1) ++b.unpaired;
        if (net != 0) {
            b.from.push_back(sides[k].lo);
            b.to.push_back(sides[k].hi);
            b.times.push_back(net);
        }
        k = end;
    }
    return b;
}

}  // namespace locator
}  // namespace Ostrel
