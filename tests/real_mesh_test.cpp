// Real meshes made by other people (tests/data/real, OFF): each loads, regularize tells what
// their table says (closed or with boundaries, quads split, consistently oriented), and 2,000
// points on, near and off each surface go through the edge and node walks, seeded near the
// point, and the locator (locate, locateAll, locateNearest). The centroid search, and the walks
// without a seed, start from the first triangle and on a large curved mesh mostly end in the
// brute-force search; they take a spread of the points, as many as a budget of brute-force
// reads per mesh allows (400 of them on the small meshes, 6 on the largest).
//
// The oracle is the brute-force answer. Asking the brute-force search itself for every point
// would read every triangle 2,000 times per mesh, so the test finds the same answer through a
// grid of the triangles' bounding boxes, widened beyond the inside tolerance so that no
// triangle that can contain a point is missed; the lowest-index candidate that isInside
// accepts is then exactly the brute-force answer. Nearest triangles are found the same way,
// cell ring by cell ring, pruned by box distance. A sample of points per mesh checks both
// against the library's brute force and a full scan of distanceEdge.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "location_oracle.h"
#include "ostrel/trimesh_locator.h"
#include "test_meshes.h"

using namespace ostrel_test;
using Ostrel::tri_locator;
using Ostrel::vector;

namespace {

const Real TOL = Ostrel::TOL_CHECKISINSIDE;

struct RealMesh {
    const char* file;
    int nNode;
    int nTri;           // after polygons are split into triangles
    int boundaryEdges;  // 0: closed
};
// A failing row is reported by its file.
void PrintTo(const RealMesh& m, std::ostream* out) { *out << m.file; }

// The table of tests/data/real (quad.off: one quad; torus_quad.off: 25 quads).
const RealMesh REAL_MESHES[] = {
    {"cactus.off", 620, 1236, 0},
    {"cow.off", 2904, 5804, 0},
    {"cube.off", 8, 12, 0},
    {"degtri_sliding.off", 8, 8, 6},
    {"elephant-with-holes.off", 2798, 4463, 1353},
    {"fandisk.off", 6475, 12946, 0},
    {"fold.off", 12, 12, 10},
    {"hedra_open.off", 6, 6, 4},
    {"knot1.off", 3200, 6400, 0},
    {"mech-holes-shark.off", 5246, 10192, 304},
    {"mesh_with_border.off", 548, 1014, 80},
    {"mushroom.off", 2337, 4608, 64},
    {"octahedron.off", 6, 8, 0},
    {"quad.off", 4, 2, 4},
    {"star.off", 14, 24, 0},
    {"tetrahedron.off", 4, 4, 0},
    {"torus_quad.off", 25, 50, 0},
    {"triangle.off", 3, 1, 3},
};

std::string path(const RealMesh& m) { return std::string(OSTREL_TEST_DATA) + "/real/" + m.file; }

// The mesh of a file, loaded once for the tests that only query it; null when it fails to load.
const tri_mesh* loaded(const RealMesh& m) {
    static std::map<std::string, std::unique_ptr<tri_mesh>> cache;
    std::unique_ptr<tri_mesh>& mesh = cache[m.file];
    if (mesh == nullptr) {
        mesh.reset(new tri_mesh);
        if (mesh->importFromOffFile(path(m).c_str(), false) != 0) mesh->freeMemory();
    }
    return mesh->getnTri() > 0 ? mesh.get() : nullptr;
}

vector corner(const tri_face* t, int k) { return t->getNode(k)->getVector(); }

Real longestEdge(const tri_face* t) {
    const vector a = corner(t, 0), b = corner(t, 1), c = corner(t, 2);
    return std::max((b - a).norm(), std::max((c - b).norm(), (a - c).norm()));
}

// Triangles binned by their bounding boxes; answers what the brute force answers.
class TriangleGrid {
public:
    explicit TriangleGrid(const tri_mesh& mesh) : mesh_(mesh), n_(mesh.getnTri()) {
        box_.resize(static_cast<std::size_t>(n_));
        for (int c = 0; c < 3; ++c) {
            lo_[c] = std::numeric_limits<Real>::infinity();
            hi_[c] = -lo_[c];
        }
        Real sumSize = 0;
        for (int i = 0; i < n_; ++i) {
            const tri_face* t = mesh.getTriPtr(i);
            std::array<Real, 6>& b = box_[i];
            for (int c = 0; c < 3; ++c) {
                b[c] = std::numeric_limits<Real>::infinity();
                b[c + 3] = -b[c];
            }
            for (int k = 0; k < 3; ++k) {
                const vector v = corner(t, k);
                const Real xyz[3] = {v.getx(), v.gety(), v.getz()};
                for (int c = 0; c < 3; ++c) {
                    b[c] = std::min(b[c], xyz[c]);
                    b[c + 3] = std::max(b[c + 3], xyz[c]);
                }
            }
            sumSize += longestEdge(t);
            for (int c = 0; c < 3; ++c) {
                lo_[c] = std::min(lo_[c], b[c]);
                hi_[c] = std::max(hi_[c], b[c + 3]);
            }
        }
        const Real extent = std::max(hi_[0] - lo_[0], std::max(hi_[1] - lo_[1], hi_[2] - lo_[2]));
        // Widened by far more than the inside tolerance and any rounding of the distance.
        const Real pad = 1e-9 * extent;
        for (int i = 0; i < n_; ++i) {
            const Real grow = 2 * TOL * longestEdge(mesh.getTriPtr(i)) + pad;
            for (int c = 0; c < 3; ++c) {
                wide_.push_back(box_[i][c] - grow);
                wide_.push_back(box_[i][c + 3] + grow);
            }
        }
        for (int c = 0; c < 3; ++c) {
            lo_[c] -= 2 * TOL * extent + pad;
            hi_[c] += 2 * TOL * extent + pad;
        }
        cell_ = std::max(2 * sumSize / std::max(n_, 1), extent / 96);
        if (!(cell_ > 0)) cell_ = 1;
        for (int c = 0; c < 3; ++c)
            dim_[c] = std::max(1, static_cast<int>(std::ceil((hi_[c] - lo_[c]) / cell_)));
        start_.assign(static_cast<std::size_t>(dim_[0]) * dim_[1] * dim_[2] + 1, 0);
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<int> fill(start_.begin(), start_.end() - 1);
            for (int i = 0; i < n_; ++i) {
                int a[3], b[3];
                for (int c = 0; c < 3; ++c) {
                    a[c] = clampCell(c, wide_[6 * i + 2 * c]);
                    b[c] = clampCell(c, wide_[6 * i + 2 * c + 1]);
                }
                for (int x = a[0]; x <= b[0]; ++x)
                    for (int y = a[1]; y <= b[1]; ++y)
                        for (int z = a[2]; z <= b[2]; ++z) {
                            const std::size_t k = cellIndex(x, y, z);
                            if (pass == 0)
                                ++start_[k + 1];
                            else
                                items_[fill[k]++] = i;
                        }
            }
            if (pass == 0) {
                for (std::size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
                items_.resize(static_cast<std::size_t>(start_.back()));
            }
        }
        stamp_.assign(static_cast<std::size_t>(n_), 0);
    }

    // The lowest-index triangle whose isInside accepts p, or null.
    const tri_face* containing(const vector& p) const {
        const Real xyz[3] = {p.getx(), p.gety(), p.getz()};
        int cell[3];
        for (int c = 0; c < 3; ++c) {
            if (!(xyz[c] >= lo_[c] && xyz[c] <= hi_[c])) return nullptr;
            cell[c] = clampCell(c, xyz[c]);
        }
        const std::size_t k = cellIndex(cell[0], cell[1], cell[2]);
        int best = n_;
        for (int j = start_[k]; j < start_[k + 1]; ++j) {
            const int i = items_[j];
            if (i >= best || !inWide(i, xyz)) continue;
            if (mesh_.getTriPtr(i)->isInside(p)) best = i;
        }
        return best < n_ ? mesh_.getTriPtr(best) : nullptr;
    }

    // The triangle of least distanceEdge (the lowest index among equals), and that distance.
    const tri_face* nearest(const vector& p, Real& distance) {
        const Real xyz[3] = {p.getx(), p.gety(), p.getz()};
        long home[3];
        for (int c = 0; c < 3; ++c)
            home[c] = static_cast<long>(std::floor((xyz[c] - lo_[c]) / cell_));
        ++query_;
        Real best = std::numeric_limits<Real>::infinity();
        int bestIndex = -1;
        const long maxRing = 2L * (dim_[0] + dim_[1] + dim_[2]) + 2;
        for (long ring = 0; ring <= maxRing; ++ring) {
            if (bestIndex >= 0 && ringDistance(xyz, home, ring) > best) break;
            forRing(home, ring, [&](std::size_t k) {
                for (int j = start_[k]; j < start_[k + 1]; ++j) {
                    const int i = items_[j];
                    if (stamp_[i] == query_) continue;
                    stamp_[i] = query_;
                    // A margin keeps a triangle whose box touches the nearest point.
                    if (boxDistance2(i, xyz) > best * best * (1 + 1e-9)) continue;
                    const Real d = mesh_.getTriPtr(i)->distanceEdge(p);
                    if (d < best || (d == best && i < bestIndex)) {
                        best = d;
                        bestIndex = i;
                    }
                }
            });
        }
        distance = best;
        return bestIndex >= 0 ? mesh_.getTriPtr(bestIndex) : nullptr;
    }

private:
    int clampCell(int c, Real v) const {
        const Real f = std::floor((v - lo_[c]) / cell_);
        if (!(f >= 0)) return 0;
        return f >= dim_[c] ? dim_[c] - 1 : static_cast<int>(f);
    }
    std::size_t cellIndex(int x, int y, int z) const {
        return (static_cast<std::size_t>(x) * dim_[1] + y) * dim_[2] + z;
    }
    bool inWide(int i, const Real* xyz) const {
        for (int c = 0; c < 3; ++c)
            if (xyz[c] < wide_[6 * i + 2 * c] || xyz[c] > wide_[6 * i + 2 * c + 1]) return false;
        return true;
    }
    Real boxDistance2(int i, const Real* xyz) const {
        Real s = 0;
        for (int c = 0; c < 3; ++c) {
            const Real d =
                std::max(box_[i][c] - xyz[c], std::max(Real(0), xyz[c] - box_[i][c + 3]));
            s += d * d;
        }
        return s;
    }
    // A lower bound on the distance from p (in cell `home`) to the cells of ring `ring`: they
    // lie outside the cube of the rings before it. Lowered by a hair against rounding.
    Real ringDistance(const Real* xyz, const long* home, long ring) const {
        if (ring == 0) return 0;
        Real d = std::numeric_limits<Real>::infinity();
        for (int c = 0; c < 3; ++c) {
            const Real below = xyz[c] - (lo_[c] + static_cast<Real>(home[c] - ring + 1) * cell_);
            const Real above = lo_[c] + static_cast<Real>(home[c] + ring) * cell_ - xyz[c];
            d = std::min(d, std::min(below, above));
        }
        return d - 1e-9 * cell_;
    }
    // Calls f for every grid cell at Chebyshev distance `ring` from cell `home` (which may lie
    // outside the grid), visiting only the cells of the ring's shell that exist.
    template <class F>
    void forRing(const long* home, long ring, F f) const {
        long a[3], b[3];
        for (int c = 0; c < 3; ++c) {
            a[c] = std::max(0L, home[c] - ring);
            b[c] = std::min(static_cast<long>(dim_[c]) - 1, home[c] + ring);
            if (a[c] > b[c]) return;
        }
        for (long x = a[0]; x <= b[0]; ++x)
            for (long y = a[1]; y <= b[1]; ++y) {
                const bool shell = std::labs(x - home[0]) == ring || std::labs(y - home[1]) == ring;
                if (shell) {
                    for (long z = a[2]; z <= b[2]; ++z)
                        f(cellIndex(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)));
                } else {
                    for (long z : {home[2] - ring, home[2] + ring})
                        if (z >= a[2] && z <= b[2])
                            f(cellIndex(static_cast<int>(x), static_cast<int>(y),
                                        static_cast<int>(z)));
                }
            }
    }

    const tri_mesh& mesh_;
    int n_;
    std::vector<std::array<Real, 6>> box_;  // bounding box of each triangle: lo xyz, hi xyz
    std::vector<Real> wide_;                // widened boxes: per triangle lo/hi of x, y, z
    Real lo_[3], hi_[3];                    // the grid's box
    Real cell_ = 1;                         // cell edge
    int dim_[3] = {1, 1, 1};                // cells per axis
    std::vector<int> start_;                // cell k holds items_[start_[k] .. start_[k+1])
    std::vector<int> items_;                // triangle indices
    std::vector<unsigned> stamp_;           // last nearest query that measured each triangle
    unsigned query_ = 0;
};

// A point of the test with the triangle it was made from.
struct Query {
    vector p;
    int from;
};

// Every walk answers a point that no triangle contains with the brute-force search (the
// point may lie anywhere, so nothing less can prove the null), and so does a walk from the
// first triangle that ends in a dead end or a cycle, which on a curved closed surface is the
// common case. Such a query reads every triangle; their number per mesh is held to about
// BRUTE_FORCE_BUDGET triangle reads, so that a large mesh costs what a small one does.
const long BRUTE_FORCE_BUDGET = 20000;

int budgeted(const tri_mesh& mesh, int least, int most) {
    const long n = std::max(1, mesh.getnTri());
    return static_cast<int>(std::max<long>(least, std::min<long>(most, BRUTE_FORCE_BUDGET / n)));
}

// 2,000 points per mesh: exactly on a corner, on an edge, inside a triangle, off it along its
// normal on either side by half the inside tolerance (within it); and, `nOff` of them spread
// over the set, off it by four times the tolerance (beyond it), well off the surface, or
// anywhere in the box around the mesh, which no triangle contains as a rule.
std::vector<Query> makeQueries(const tri_mesh& mesh, std::uint64_t seed, int nOff) {
    Uniform rnd(seed);
    Real lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int i = 0; i < mesh.getnNode(); ++i) {
        const vector v = mesh.getNodePtr(i)->getVector();
        const Real xyz[3] = {v.getx(), v.gety(), v.getz()};
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], xyz[c]);
            hi[c] = std::max(hi[c], xyz[c]);
        }
    }
    const Real diag = vector(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]).norm();
    const int total = 2000;
    std::vector<Query> out;
    for (int k = 0; k < total; ++k) {
        const int t = rnd.index(mesh.getnTri());
        const tri_face* f = mesh.getTriPtr(t);
        const vector a = corner(f, 0), b = corner(f, 1), c = corner(f, 2);
        Real u = rnd(), v = rnd();
        if (u + v > 1) {
            u = 1 - u;
            v = 1 - v;
        }
        const vector on = a + (b - a) * u + (c - a) * v;
        vector normal = (b - a) * (c - a);
        normal = normal.norm() > 0 ? normal / normal.norm() : vector(0, 0, 1);
        const Real tol = TOL * longestEdge(f);
        // Point k is off the surface when it is one of nOff spread evenly over the set.
        const bool off =
            (static_cast<long>(k + 1) * nOff) / total != (static_cast<long>(k) * nOff) / total;
        vector p;
        if (off) {
            switch (k % 3) {
            case 0: p = on + normal * (4 * tol); break;
            case 1: p = on + normal * (rnd(0.02, 0.2) * diag); break;
            default:
                p = vector(rnd(lo[0], hi[0]), rnd(lo[1], hi[1]), rnd(lo[2], hi[2])) +
                    vector(rnd(-0.1, 0.1), rnd(-0.1, 0.1), rnd(-0.1, 0.1)) * diag;
            }
        } else {
            switch (k % 6) {
            case 0: p = corner(f, k % 3); break;
            case 1: p = a + (b - a) * u; break;
            case 2: p = on + normal * (0.5 * tol); break;
            case 3: p = on - normal * (0.5 * tol); break;
            default: p = on;
            }
        }
        out.push_back({p, t});
    }
    return out;
}

// A triangle a few edge steps away from triangle t, as a seed.
const tri_face* nearbySeed(const tri_mesh& mesh, int t, Uniform& rnd) {
    const tri_face* f = mesh.getTriPtr(t);
    for (int step = 0; step < 3; ++step) {
        const tri_face* next = f->getEdge(rnd.index(3))->findOtherTriangle(f);
        if (next != nullptr) f = next;
    }
    return f;
}

class RealMeshTest : public ::testing::TestWithParam<RealMesh> {};

TEST_P(RealMeshTest, LoadsAndRegularizeTellsWhatTheTableSays) {
    const RealMesh& m = GetParam();
    tri_mesh mesh;
    ASSERT_EQ(mesh.importFromOffFile(path(m).c_str(), false), 0);
    EXPECT_EQ(mesh.getnNode(), m.nNode);
    EXPECT_EQ(mesh.getnTri(), m.nTri);
    // Every listed mesh is a consistently oriented manifold: no edge with more than two
    // triangles and no pair that runs the same way.
    EXPECT_TRUE(mesh.regularize());
    int boundary = 0;
    for (int i = 0; i < mesh.getnTri(); ++i) {
        const tri_face* t = mesh.getTriPtr(i);
        for (int j = 0; j < 3; ++j) {
            const tri_face* other = t->getEdge(j)->findOtherTriangle(t);
            if (other == nullptr)
                ++boundary;
            else
                EXPECT_GE(indexIn(mesh, other), 0);
        }
        EXPECT_EQ(mesh.getNormal(i), Ostrel::RH) << "triangle " << i;
    }
    EXPECT_EQ(boundary, m.boundaryEdges);
    // Euler's count of edges: a triangle has three sides, an interior edge two of them.
    EXPECT_EQ(mesh.getnEdge(), (3 * m.nTri + m.boundaryEdges) / 2);
}

TEST_P(RealMeshTest, EverySearchAndTheLocatorAgreeWithBruteForce) {
    const RealMesh& m = GetParam();
    ASSERT_NE(loaded(m), nullptr) << m.file;
    const tri_mesh& mesh = *loaded(m);
    TriangleGrid grid(mesh);
    const tri_locator locator(mesh);
    const std::vector<Query> queries =
        makeQueries(mesh, 7919u * static_cast<unsigned>(m.nTri), budgeted(mesh, 9, 600));
    // The centroid search always walks from the first triangle: a spread of the points.
    const int nCentroid = budgeted(mesh, 6, 400);
    Uniform rnd(42);
    CentroidProbe probe;

    std::vector<vector> points;
    std::vector<const tri_face*> oracle;
    int failures = 0;
    for (std::size_t q = 0; q < queries.size() && failures < 5; ++q) {
        const vector& p = queries[q].p;
        const tri_face* expected = grid.containing(p);
        points.push_back(p);
        oracle.push_back(expected);
        // The walks start from a triangle near the point's own, as a caller's walks do when
        // each point is seeded with the answer for the one before; a spread of them (as many
        // as centroid searches) from the first triangle.
        const bool far = (q + 1) * nCentroid / queries.size() != q * nCentroid / queries.size();
        const tri_face* seed = far ? nullptr : nearbySeed(mesh, queries[q].from, rnd);
        bool ok = expectContaining(mesh, p, expected, mesh.findMatchedFace(p, seed), "edge walk");
        ok &= expectNodeWalk(mesh, p, expected, mesh.findMatchedFaceByNode(p, seed));
        ok &= expectContaining(mesh, p, expected, locator.locate(p), "locate");

        if (far) {
            const vector ctr = probe.place(p, 1e-3 * longestEdge(mesh.getTriPtr(queries[q].from)));
            ok &= expectContaining(mesh, ctr, grid.containing(ctr),
                                   mesh.findMatchedFace(probe.triangle()), "centroid search");
        }

        Real want = 0, got = -1;
        const tri_face* near = grid.nearest(p, want);
        const tri_face* found = locator.locateNearest(p, &got);
        if (found != near || got != want) {
            ok = false;
            ADD_FAILURE() << "locateNearest at " << describe(p) << ": triangle "
                          << indexIn(mesh, found) << " at " << got << ", brute force "
                          << indexIn(mesh, near) << " at " << want;
        }
        if (!ok) ++failures;
    }
    ASSERT_EQ(failures, 0) << m.file;

    std::vector<const tri_face*> all(points.size());
    locator.locateAll(static_cast<int>(points.size()), points.data(), all.data());
    for (std::size_t q = 0; q < points.size(); ++q)
        if (!expectContaining(mesh, points[q], oracle[q], all[q], "locateAll")) break;
}

// The grid oracle is the brute force: checked against the library's brute-force search and a
// scan of every triangle's distance on a sample of the points.
TEST_P(RealMeshTest, GridOracleIsTheBruteForce) {
    const RealMesh& m = GetParam();
    ASSERT_NE(loaded(m), nullptr) << m.file;
    const tri_mesh& mesh = *loaded(m);
    TriangleGrid grid(mesh);
    const std::vector<Query> queries =
        makeQueries(mesh, 7919u * static_cast<unsigned>(m.nTri), budgeted(mesh, 9, 600));
    const std::size_t step = queries.size() / static_cast<std::size_t>(budgeted(mesh, 3, 24));
    for (std::size_t q = 0; q < queries.size(); q += step) {
        const vector& p = queries[q].p;
        EXPECT_EQ(grid.containing(p), mesh.findMatchedFaceBruteForce(p)) << describe(p);
        Real best = std::numeric_limits<Real>::infinity();
        const tri_face* scan = nullptr;
        for (int i = 0; i < mesh.getnTri(); ++i) {
            const Real d = mesh.getTriPtr(i)->distanceEdge(p);
            if (d < best) {
                best = d;
                scan = mesh.getTriPtr(i);
            }
        }
        Real d = 0;
        EXPECT_EQ(grid.nearest(p, d), scan) << describe(p);
        EXPECT_EQ(d, best) << describe(p);
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, RealMeshTest, ::testing::ValuesIn(REAL_MESHES),
                         [](const ::testing::TestParamInfo<RealMesh>& param) {
                             std::string name;
                             for (const char* c = param.param.file; *c != '\0' && *c != '.'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
