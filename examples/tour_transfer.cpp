// Tour: carrying fields between two meshes of one surface. The value of a nodal field at the
// nearest location of a point, a nodal field carried to the nodes of a finer mesh, triangle-wise
// values, and the points too far from the source to get a value.
#include <cmath>
#include <cstdio>
#include <vector>

#include "generated_meshes.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_transfer.h"

int main() {
    using namespace Ostrel;
    // Two meshes of the unit sphere: 1,280 triangles, and the 2,562 nodes of the next level,
    // which lie off the coarse mesh's facets.
    const ostrel_examples::MeshArrays coarse = ostrel_examples::icosphere(3);
    const ostrel_examples::MeshArrays fine = ostrel_examples::icosphere(4);
    tri_mesh source, target;
    if (source.importFromArrays(coarse.nNode(), coarse.xyz.data(), coarse.nTri(),
                                coarse.corners.data()) != 0 ||
        target.importFromArrays(fine.nNode(), fine.xyz.data(), fine.nTri(), fine.corners.data()) !=
            0)
        return 1;
    auto temperature = [](const vector& p) { return 20 + 5 * p.getz() + p.getx() * p.gety(); };

    // A nodal field: one value per node of the source, node k at field[k].
    std::vector<Real> field(source.getnNode());
    for (int k = 0; k < source.getnNode(); ++k)
        field[k] = temperature(source.getNodePtr(k)->getVector());

    // One point: its nearest location (triangle, closest point, weights), then the value there.
    const tri_locator locator(source);
    const vector p(0.3, 0.4, 0.866);
    const tri_location loc = locator.nearest(p);
    Real value = 0;
    if (interpolateNodal(loc, field.data(), 1, &value) != 0) return 1;
    std::printf(
        "nearest to (0.3, 0.4, 0.866): triangle %d at distance %.2e, weights %.3f %.3f "
        "%.3f, value %.4f (the field there: %.4f)\n",
        loc.index, loc.distance, loc.weight[0], loc.weight[1], loc.weight[2], value,
        temperature(loc.point));

    // The whole field to the fine mesh's nodes; second order: the error is about the square of
    // the mesh size.
    std::vector<Real> onFine;
    const tri_transfer nodal = transferNodalField(locator, field.data(), 1, target, onFine);
    Real worst = 0;
    for (int k = 0; k < target.getnNode(); ++k)
        worst =
            std::max(worst, std::fabs(onFine[k] - temperature(target.getNodePtr(k)->getVector())));
    std::printf("nodal field to %d target nodes: %s, largest error %.2e\n", target.getnNode(),
                nodal.complete() ? "all placed" : "some not placed", worst);

    // A triangle-wise field (the hemisphere of each triangle's first corner) to the same nodes:
    // each node takes the value of its nearest triangle.
    std::vector<Real> side(source.getnTri());
    for (int t = 0; t < source.getnTri(); ++t) side[t] = source.getTri(t).getNode(0)->getz() > 0;
    std::vector<Real> sideOnFine;
    const tri_transfer wise = transferTriangleField(locator, side.data(), 1, target, sideOnFine);
    int north = 0;
    for (Real s : sideOnFine) north += s == 1;
    std::printf("triangle-wise field: %d of %d nodes in the northern triangles\n", north,
                target.getnNode());

    // Points farther than the largest distance get TRANSFER_FILL (NaN) and are listed.
    const vector probes[] = {{0, 0, 1.01}, {0, 0, 1.5}, {0.6, 0.8, 0}};
    Real probed[3];
    const tri_transfer probe = transferNodalField(locator, field.data(), 1, 3, probes, probed, 0.1);
    std::printf("probes within 0.1: %.4f, %s, %.4f; far: %zu point(s), index %d\n", probed[0],
                std::isnan(probed[1]) ? "NaN" : "?", probed[2], probe.far.size(),
                probe.far.empty() ? -1 : probe.far[0]);

    const bool ok = loc.found() && nodal.complete() && worst < 0.05 && wise.complete() &&
                    probe.status == 0 && probe.far.size() == 1 && probe.far[0] == 1;
    return ok ? 0 : 1;
}
