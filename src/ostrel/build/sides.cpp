// The grouping of the sides by node pair and the orientation of the connected parts.
#include "ostrel/build/sides.h"

namespace Ostrel {
namespace builder {

SideGroups::SideGroups(int keyCount, int triCount, const int* keys)
    : corner(keys), nKey(keyCount), nTri(triCount), start(static_cast<std::size_t>(keyCount) + 1),
      incident(3 * static_cast<std::size_t>(triCount)),
      across(3 * static_cast<std::size_t>(triCount)),
      crowded(static_cast<std::size_t>(triCount), 0) {
    const int nSide = 3 * nTri;
    std::fill(across.get(), across.get() + nSide, -1);
    std::fill(start.get(), start.get() + nKey + 1, 0);
    // Counts the corners of each key into start[key + 1], then prefix-sums, so start[k] is where
    // key k's corners begin: keys {0,1,2,0,2,3} give counts [0,2,1,2,1] and offsets [0,2,3,5,6].
    for (int s = 0; s < nSide; ++s) ++start[static_cast<std::size_t>(corner[s]) + 1];
    for (int k = 0; k < nKey; ++k) start[k + 1] += start[k];
    detail::LargeBuffer<int> fill(static_cast<std::size_t>(nKey));
    std::copy(start.get(), start.get() + nKey, fill.get());
    // Corners are taken in ascending order, so each key's run stays ascending.
    for (int s = 0; s < nSide; ++s) incident[fill[corner[s]]++] = s;
}

void SideGroups::pair(const Around* sides, std::size_t count) {
    if (count == 2) {
        const int a = sides[0].side, b = sides[1].side;
        across[a] = b;
        across[b] = a;
        // Two triangles oriented alike traverse their shared side in opposite directions, so equal
        // directions mean they disagree.
        if (forward(corner, a) == forward(corner, b)) manifold = false;  // both run one way
    } else if (count > 2) {
        manifold = false;
        // Only the triangles are marked here, and their sides keep across at -1; orientParts later
        // sets them to NA.
        for (std::size_t k = 0; k < count; ++k) crowded[sides[k].side / 3] = 1;
    }
}

void orientParts(const SideGroups& g, TriNormalDirection* normal) {
    const int nTri = g.nTri;
    // 0 means oriented like the part's root and 1 means opposite.
    std::vector<signed char> flipped(static_cast<std::size_t>(nTri), -1);  // -1 unvisited
    detail::LargeBuffer<int> queue(static_cast<std::size_t>(nTri));
    std::size_t queued = 0;
    for (int root = 0; root < nTri; ++root) {
        if (flipped[root] >= 0) continue;
        // One queue serves all parts; this part occupies queue[partBegin .. queued).
        const std::size_t partBegin = queued;
        flipped[root] = 0;
        queue[queued++] = root;
        bool orientable = true;
        for (std::size_t q = partBegin; q < queued; ++q) {
            const int t = queue[q];
            for (int sd = 3 * t; sd < 3 * t + 3; ++sd) {
                const int o = g.across[sd];
                if (o < 0) continue;
                const int u = o / 3;
                // When both sides run the same way, u must have the opposite flip from t.
                const signed char want = static_cast<signed char>(
                    flipped[t] ^ (forward(g.corner, sd) == forward(g.corner, o) ? 1 : 0));
                if (flipped[u] < 0) {
                    flipped[u] = want;
                    queue[queued++] = u;
                } else if (flipped[u] != want) {
                    // The walk continues after a conflict, so every triangle of the part is still
                    // reached and set to NA.
                    orientable = false;
                }
            }
        }
        for (std::size_t q = partBegin; q < queued; ++q) {
            const int t = queue[q];
            normal[t] = !orientable ? NA : (flipped[t] == 0 ? RH : LH);
        }
    }
    for (int t = 0; t < nTri; ++t)
        if (g.crowded[t] != 0) normal[t] = NA;
}

}  // namespace builder
}  // namespace Ostrel
