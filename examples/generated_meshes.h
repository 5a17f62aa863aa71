// Meshes made by formula, as flat arrays ready for tri_mesh::importFromArrays, and a sampler
// of points on a mesh's surface that follow one another as the nodes of a second mesh of the
// same surface would. Header only, standard library only, deterministic for a given seed.
#ifndef OSTREL_EXAMPLES_GENERATED_MESHES_H
#define OSTREL_EXAMPLES_GENERATED_MESHES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostrel_examples {

/// A mesh as flat arrays: node k at xyz[3k], xyz[3k+1], xyz[3k+2]; triangle t with the
/// zero-based node indices corners[3t], corners[3t+1], corners[3t+2], in its orientation.
struct MeshArrays {
    std::vector<double> xyz;
    std::vector<int> corners;
    int nNode() const { return static_cast<int>(xyz.size() / 3); }
    int nTri() const { return static_cast<int>(corners.size() / 3); }
};

/// The icosahedron subdivided `level` times (each triangle into four, new nodes pushed onto
/// the sphere): 20 * 4^level triangles, 10 * 4^level + 2 nodes, consistently oriented with
/// outward normals, closed. Level 6 has 81,920 triangles. `level` must be 0 .. 10.
inline MeshArrays icosphere(int level, double radius = 1.0) {
    MeshArrays m;
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    const double base[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    auto push = [&m, radius](double x, double y, double z) {
        const double len = std::sqrt(x * x + y * y + z * z);
        m.xyz.push_back(radius * x / len);
        m.xyz.push_back(radius * y / len);
        m.xyz.push_back(radius * z / len);
        return m.nNode() - 1;
    };
    for (const auto& p : base) push(p[0], p[1], p[2]);
    m.corners = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                 4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                 6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
    for (int l = 0; l < level; ++l) {
        // The midpoint of every edge once: sides sorted by their node pair.
        const int nTri = m.nTri();
        std::vector<std::pair<std::uint64_t, int>> sides(3 * static_cast<std::size_t>(nTri));
        for (int s = 0; s < 3 * nTri; ++s) {
            const int a = m.corners[s], b = m.corners[s % 3 == 2 ? s - 2 : s + 1];
            sides[s] = {(std::uint64_t(std::min(a, b)) << 32) | std::uint64_t(std::max(a, b)), s};
        }
        std::sort(sides.begin(), sides.end());
        std::vector<int> mid(3 * static_cast<std::size_t>(nTri));
        for (std::size_t i = 0; i < sides.size(); ++i) {
            if (i == 0 || sides[i].first != sides[i - 1].first) {
                const int a = static_cast<int>(sides[i].first >> 32);
                const int b = static_cast<int>(sides[i].first & 0xffffffffu);
                push(m.xyz[3 * a] + m.xyz[3 * b], m.xyz[3 * a + 1] + m.xyz[3 * b + 1],
                     m.xyz[3 * a + 2] + m.xyz[3 * b + 2]);
            }
            mid[sides[i].second] = m.nNode() - 1;
        }
        std::vector<int> next;
        next.reserve(4 * m.corners.size());
        for (int f = 0; f < nTri; ++f) {
            const int a = m.corners[3 * f], b = m.corners[3 * f + 1], c = m.corners[3 * f + 2];
            const int ab = mid[3 * f], bc = mid[3 * f + 1], ca = mid[3 * f + 2];
            const int tris[4][3] = {{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}};
            for (const auto& tr : tris) next.insert(next.end(), tr, tr + 3);
        }
        m.corners.swap(next);
    }
    return m;
}

/// A latitude-longitude sphere: nLat parallels from pole to pole (the two poles one node each)
/// by nLon meridians, (nLat - 2) * nLon + 2 nodes (north pole first, then the parallels from
/// north to south, each from longitude 0 eastwards, then the south pole); fans of triangles at
/// the poles and two triangles per cell between parallels, 2 (nLat - 2) nLon triangles,
/// oriented with outward normals, closed. The nodes lie on the sphere of `radius`. nLat at
/// least 3, nLon at least 3. 300 x 300 has 89,402 nodes.
inline MeshArrays latLongSphere(int nLat, int nLon, double radius = 1.0) {
    MeshArrays m;
    const double pi = 3.14159265358979323846;
    m.xyz = {0, 0, radius};
    for (int i = 1; i + 1 < nLat; ++i) {
        const double lat = pi / 2 - pi * i / (nLat - 1);
        for (int j = 0; j < nLon; ++j) {
            const double lon = 2 * pi * j / nLon;
            m.xyz.insert(m.xyz.end(),
                         {radius * std::cos(lat) * std::cos(lon),
                          radius * std::cos(lat) * std::sin(lon), radius * std::sin(lat)});
        }
    }
    m.xyz.insert(m.xyz.end(), {0.0, 0.0, -radius});
    const int south = m.nNode() - 1;
    auto at = [nLon](int ring, int j) { return 1 + ring * nLon + j % nLon; };
    for (int j = 0; j < nLon; ++j) m.corners.insert(m.corners.end(), {0, at(0, j), at(0, j + 1)});
    for (int r = 0; r + 3 < nLat; ++r)
        for (int j = 0; j < nLon; ++j) {
            const int a = at(r, j), b = at(r, j + 1), c = at(r + 1, j), d = at(r + 1, j + 1);
            m.corners.insert(m.corners.end(), {a, c, d, a, d, b});
        }
    for (int j = 0; j < nLon; ++j)
        m.corners.insert(m.corners.end(), {at(nLat - 3, j), south, at(nLat - 3, j + 1)});
    return m;
}

/// A height field z = amplitude * sin(2 pi x) * cos(2 pi y) over the unit square, nx by ny
/// cells of two triangles each (2 nx ny triangles, oriented with normals up), boundary on all
/// four sides. nx, ny at least 1.
inline MeshArrays wavyGrid(int nx, int ny, double amplitude = 0.1) {
    MeshArrays m;
    const double pi = 3.14159265358979323846;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double x = double(i) / nx, y = double(j) / ny;
            m.xyz.insert(m.xyz.end(),
                         {x, y, amplitude * std::sin(2 * pi * x) * std::cos(2 * pi * y)});
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            m.corners.insert(m.corners.end(), {a, b, d, a, d, c});
        }
    return m;
}

/// The flat grid of wavyGrid(nx, ny, 0) with square holes: in every block of `period` by
/// `period` cells the cells of the inner `hole` by `hole` square are left out (0 < hole <
/// period - 1, so the holes do not touch). Nodes that no triangle uses are dropped.
inline MeshArrays gridWithHoles(int nx, int ny, int period = 8, int hole = 3) {
    MeshArrays m;
    const int first = (period - hole) / 2;
    auto inHole = [&](int i, int j) {
        const int a = i % period, b = j % period;
        return a >= first && a < first + hole && b >= first && b < first + hole;
    };
    std::vector<int> index(static_cast<std::size_t>(nx + 1) * (ny + 1), -1);
    auto node = [&](int i, int j) {
        int& k = index[static_cast<std::size_t>(j) * (nx + 1) + i];
        if (k < 0) {
            k = m.nNode();
            m.xyz.insert(m.xyz.end(), {double(i) / nx, double(j) / ny, 0.0});
        }
        return k;
    };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (inHole(i, j)) continue;
            const int a = node(i, j), b = node(i + 1, j), c = node(i, j + 1),
                      d = node(i + 1, j + 1);
            m.corners.insert(m.corners.end(), {a, b, d, a, d, c});
        }
    return m;
}

/// A closed box [0, 1]^3 of twelve triangles (two per side, normals out) enclosing
/// perAxis^3 closed icospheres of `level` (20 * 4^level triangles each) as cavities (normals
/// into the cavity, so that the whole is the consistently oriented boundary of one solid). The
/// spheres sit on a perAxis^3 lattice, each centre moved by up to 0.2 / perAxis and each
/// radius drawn from [0.5, 1.5] * radius, deterministically: with the default radius and level
/// 2 the small triangles' edges are about 1e-3, three orders of magnitude below the box's.
/// perAxis at least 1, level 0 .. 10, 0 < radius <= 0.1 / perAxis (the spheres stay apart and
/// inside the box).
inline MeshArrays boxWithSpheres(int perAxis, int level, double radius = 0.004) {
    MeshArrays m;
    m.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
    m.corners = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    const MeshArrays unit = icosphere(level);
    std::uint64_t state = 0x5eedb0c5ULL;
    auto uniform = [&state] {  // SplitMix64, as the sampler's
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return double((z ^ (z >> 31)) >> 11) * (1.0 / 9007199254740992.0);
    };
    const double spacing = 1.0 / perAxis;
    for (int i = 0; i < perAxis; ++i)
        for (int j = 0; j < perAxis; ++j)
            for (int k = 0; k < perAxis; ++k) {
                double centre[3] = {(i + 0.5) * spacing, (j + 0.5) * spacing, (k + 0.5) * spacing};
                for (double& c : centre) c += (0.4 * uniform() - 0.2) * spacing;
                const double r = radius * (0.5 + uniform());
                const int first = m.nNode();
                for (std::size_t q = 0; q < unit.xyz.size(); ++q)
                    m.xyz.push_back(centre[q % 3] + r * unit.xyz[q]);
                for (std::size_t q = 0; q < unit.corners.size(); q += 3)
                    m.corners.insert(m.corners.end(),
                                     {first + unit.corners[q], first + unit.corners[q + 2],
                                      first + unit.corners[q + 1]});
            }
    return m;
}

/// A machined-looking part: the box of half extents 1, 0.6 and 0.3 with every edge rounded by
/// a fillet of `radius` (quarter cylinders along the edges, sphere octants at the corners),
/// closed, normals out. Each flat side is a fan of large triangles from its centre to the
/// nodes of its rim; the fillets are fine strips of nArc segments around the quarter circle
/// (nArc / 2 on each of the two sides they join) and of about nAlong segments along the
/// longest edge (proportionally fewer along the shorter ones), so that the flat faces'
/// triangles are some hundred times longer than the fillets' are wide: 19,528 triangles for
/// (64, 16), edges from 0.002 to 1.2. nAlong >= 1, nArc >= 2 and even, radius > 0.
inline MeshArrays cadLikePart(int nAlong, int nArc, double radius = 0.02) {
    MeshArrays m;
    const double pi = 3.14159265358979323846;
    const double half[3] = {1.0, 0.6, 0.3};
    const int arc = nArc / 2;  // fillet segments on each side of a rounded edge
    // The side grids are those of a box of half extents half + radius, whose lattice
    // coordinates per axis are: the fillet's arc / 2 steps (uniform in angle), the flat part's
    // steps, the other fillet. A lattice point q maps to c + radius (q - c) / |q - c|, with c
    // the closest point of the inner box: flat parts stay, the rest rounds onto the fillets.
    std::vector<double> u[3];
    for (int a = 0; a < 3; ++a) {
        const int along = std::max(1, int(std::lround(nAlong * half[a] / half[0])));
        for (int k = arc; k >= 1; --k)
            u[a].push_back(-half[a] - radius * std::tan(k * pi / 4 / arc));
        for (int k = 0; k <= along; ++k) u[a].push_back(-half[a] + 2 * half[a] * k / along);
        for (int k = 1; k <= arc; ++k)
            u[a].push_back(half[a] + radius * std::tan(k * pi / 4 / arc));
    }
    const std::size_t n1 = u[1].size(), n2 = u[2].size();
    std::vector<std::pair<std::size_t, int>> made;  // lattice key, node; sorted by key
    auto node = [&](int i, int j, int k) {
        const std::size_t key = (std::size_t(i) * n1 + std::size_t(j)) * n2 + std::size_t(k);
        const auto it = std::lower_bound(made.begin(), made.end(), std::make_pair(key, -1));
        if (it != made.end() && it->first == key) return it->second;
        const int id = m.nNode();
        made.insert(it, {key, id});
        const double q[3] = {u[0][i], u[1][j], u[2][k]};
        double c[3], d[3], len2 = 0;
        for (int a = 0; a < 3; ++a) {
            c[a] = std::min(std::max(q[a], -half[a]), half[a]);
            d[a] = q[a] - c[a];
            len2 += d[a] * d[a];
        }
        const double s = radius / std::sqrt(len2);
        for (int a = 0; a < 3; ++a) m.xyz.push_back(c[a] + s * d[a]);
        return id;
    };
    for (int a = 0; a < 3; ++a)
        for (int side = 0; side < 2; ++side) {
            // Tangent axes b, c with e_b x e_c = e_a; the side at lattice index `at` along a.
            const int b = (a + 1) % 3, c = (a + 2) % 3;
            const int nb = static_cast<int>(u[b].size()) - 1,
                      nc = static_cast<int>(u[c].size()) - 1;
            const int at = side == 0 ? 0 : static_cast<int>(u[a].size()) - 1;
            auto at3 = [&](int i, int j) {
                int idx[3];
                idx[a] = at;
                idx[b] = i;
                idx[c] = j;
                return node(idx[0], idx[1], idx[2]);
            };
            auto tri = [&](int p, int q, int r) {
                if (side == 1)
                    m.corners.insert(m.corners.end(), {p, q, r});
                else
                    m.corners.insert(m.corners.end(), {p, r, q});
            };
            for (int i = 0; i < nb; ++i)
                for (int j = 0; j < nc; ++j) {
                    if (i >= arc && i < nb - arc && j >= arc && j < nc - arc) continue;  // flat
                    const int p = at3(i, j), q = at3(i + 1, j), r = at3(i, j + 1),
                              s = at3(i + 1, j + 1);
                    tri(p, q, s);
                    tri(p, s, r);
                }
            // The flat part: a fan from the side's centre around its rim, counterclockwise.
            std::vector<int> rim;
            for (int i = arc; i < nb - arc; ++i) rim.push_back(at3(i, arc));
            for (int j = arc; j < nc - arc; ++j) rim.push_back(at3(nb - arc, j));
            for (int i = nb - arc; i > arc; --i) rim.push_back(at3(i, nc - arc));
            for (int j = nc - arc; j > arc; --j) rim.push_back(at3(arc, j));
            const int centre = m.nNode();
            double x[3];
            x[a] = side == 0 ? -half[a] - radius : half[a] + radius;
            x[b] = 0;
            x[c] = 0;
            m.xyz.insert(m.xyz.end(), {x[0], x[1], x[2]});
            for (std::size_t k = 0; k < rim.size(); ++k)
                tri(centre, rim[k], rim[(k + 1) % rim.size()]);
        }
    return m;
}

/// A point moved off a mesh's surface, with the triangle it was taken from.
struct OffsetPoint {
    std::array<double, 3> p;
    int triangle;
};

/// `n` points near the surface of a mesh given as arrays: each a uniform point of a random
/// triangle (strictly inside it) moved along that triangle's unit normal by a signed distance
/// drawn uniformly from [-maxOffset, maxOffset] (0: on the surface), in random order. The same
/// seed gives the same points on every platform. The mesh must have a triangle of nonzero
/// area; zero-area triangles are not moved.
inline std::vector<OffsetPoint> offsetPoints(const MeshArrays& mesh, int n, double maxOffset,
                                             std::uint64_t seed) {
    std::uint64_t state = seed;
    auto next = [&state] {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    auto uniform = [&next] { return double(next() >> 11) * (1.0 / 9007199254740992.0); };
    std::vector<OffsetPoint> out;
    out.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (int i = 0; i < n; ++i) {
        const int t = static_cast<int>(next() % std::uint64_t(mesh.nTri()));
        const double* v[3];
        for (int j = 0; j < 3; ++j)
            v[j] = &mesh.xyz[3 * static_cast<std::size_t>(mesh.corners[3 * std::size_t(t) + j])];
        const double e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
        const double e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
        double nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
        for (double& c : nrm) c = len > 0 ? c / len : 0.0;
        const double su = std::sqrt(0.02 + 0.96 * uniform()), w = 0.02 + 0.96 * uniform();
        const double b1 = su * (1 - w), b2 = su * w;
        const double off = maxOffset * (2 * uniform() - 1);
        OffsetPoint q{{0, 0, 0}, t};
        for (int c = 0; c < 3; ++c) q.p[c] = v[0][c] + b1 * e1[c] + b2 * e2[c] + off * nrm[c];
        out.push_back(q);
    }
    return out;
}

/// Points on the surface of a mesh given as arrays, each near the one before: a random walk
/// over the triangles (to a neighbour across an edge, or staying), with a random point of the
/// triangle it reaches at every step. The same seed gives the same points on every platform
/// (a 64-bit SplitMix generator; no std distributions).
class SurfaceSampler {
public:
    SurfaceSampler(const MeshArrays& mesh, std::uint64_t seed)
        : mesh_(mesh), state_(seed), across_(mesh.corners.size(), -1) {
        // The triangle across each side, from the sides sorted by node pair; a pair used by
        // more than two sides links its first two.
        const int nSide = static_cast<int>(mesh.corners.size());
        std::vector<std::pair<std::uint64_t, int>> sides(static_cast<std::size_t>(nSide));
        for (int s = 0; s < nSide; ++s) {
            const int a = mesh.corners[s], b = mesh.corners[s % 3 == 2 ? s - 2 : s + 1];
            sides[s] = {(std::uint64_t(std::min(a, b)) << 32) | std::uint64_t(std::max(a, b)), s};
        }
        std::sort(sides.begin(), sides.end());
        for (std::size_t i = 0; i + 1 < sides.size(); ++i)
            if (sides[i].first == sides[i + 1].first && across_[sides[i].second] < 0 &&
                across_[sides[i + 1].second] < 0) {
                across_[sides[i].second] = sides[i + 1].second / 3;
                across_[sides[i + 1].second] = sides[i].second / 3;
            }
        if (mesh.nTri() > 0) current_ = static_cast<int>(next() % std::uint64_t(mesh.nTri()));
    }

    /// The triangle the last point was taken from (before the first call: the start).
    int triangle() const { return current_; }

    /// The next point, as x, y, z. The mesh must have a triangle.
    std::array<double, 3> nextPoint() {
        // Up to two steps across edges, each taken with probability 3/4 if there is a
        // neighbour, so that consecutive points are one or two triangles apart at most.
        for (int step = 0; step < 2; ++step) {
            const std::uint64_t r = next();
            if ((r & 3) == 0) continue;
            const int nb = across_[3 * static_cast<std::size_t>(current_) + (r >> 2) % 3];
            if (nb >= 0) current_ = nb;
        }
        // A uniform point of the triangle: barycentric (1 - sqrt(u), sqrt(u) (1 - v),
        // sqrt(u) v), kept slightly inside so that it belongs to this triangle alone.
        const double u = 0.02 + 0.96 * uniform(), v = 0.02 + 0.96 * uniform();
        const double su = std::sqrt(u);
        const double w[3] = {1 - su, su * (1 - v), su * v};
        std::array<double, 3> p{0, 0, 0};
        for (int j = 0; j < 3; ++j) {
            const int k = mesh_.corners[3 * static_cast<std::size_t>(current_) + j];
            for (int c = 0; c < 3; ++c)
                p[c] += w[j] * mesh_.xyz[3 * static_cast<std::size_t>(k) + c];
        }
        return p;
    }

private:
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }

    const MeshArrays& mesh_;   // borrowed: must outlive the sampler
    std::uint64_t state_;      // generator state
    std::vector<int> across_;  // triangle across each side, -1 on a boundary
    int current_ = 0;          // triangle of the last point
};

}  // namespace ostrel_examples

#endif
