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
