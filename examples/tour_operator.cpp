// Tour: locating points with a locator built from plain arrays, and a transfer kept as an
// operator: built once, applied to every step of a field, and its transpose, which carries
// loads given at the target points back to the source's nodes with their total kept.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "generated_meshes.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_transfer_operator.h"

int main() {
    using namespace Ostrel;
    // The source: an icosphere of 5,120 triangles as positions and corner indices, no mesh.
    const ostrel_examples::MeshArrays source = ostrel_examples::icosphere(4);
    const tri_locator locator(source.nNode(), source.xyz.data(), source.nTri(),
                              source.corners.data());
    // The target: the nodes of a finer icosphere, an n x 3 array of points.
    const ostrel_examples::MeshArrays target = ostrel_examples::icosphere(5);
    const std::int64_t n = target.nNode();

    // Nearest locations into the arrays asked for: triangle and distance, two threads.
    std::vector<std::int64_t> triangle(n);
    std::vector<Real> distance(n);
    tri_batch_answers answers;
    answers.triangle = triangle.data();
    answers.distance = distance.data();
    locator.nearestAll(n, target.xyz.data(), answers, 0.1, {2, nullptr});
    Real farthest = 0;
    for (Real d : distance) farthest = std::max(farthest, d);
    std::printf("%lld target points, point 0 on triangle %lld, largest distance %.2e\n",
                static_cast<long long>(n), static_cast<long long>(triangle[0]), farthest);

    // The operator of the nodal transfer, built once: three weights per row.
    const tri_transfer_operator w =
        transferOperator(locator, FieldSite::node, n, target.xyz.data());
    std::printf("operator: %lld rows, %zu entries, %zu far\n", static_cast<long long>(w.nRow),
                w.value.size(), w.far.size());
    // Ten steps of a field that changes in time, each carried by one apply.
    std::vector<Real> field(source.nNode()), onTarget(n);
    Real worst = 0;
    for (int step = 0; step < 10; ++step) {
        const Real t = 0.1 * step;
        const auto f = [t](const Real* p) { return std::sin(3 * p[0] + t) + p[2]; };
        for (int k = 0; k < source.nNode(); ++k) field[k] = f(&source.xyz[3 * k]);
        if (w.apply(field.data(), 1, onTarget.data()) != ERR_NONE) return 1;
        for (std::int64_t i = 0; i < n; ++i)
            worst = std::max(worst, std::fabs(onTarget[i] - f(&target.xyz[3 * i])));
    }
    std::printf("ten steps applied, largest error %.2e\n", worst);

    // A load of 1 at every target point gathered on the source's nodes: the total is kept.
    std::vector<Real> load(n, 1.0), gathered(source.nNode());
    if (w.applyTransposed(load.data(), 1, gathered.data()) != ERR_NONE) return 1;
    Real total = 0;
    for (Real g : gathered) total += g;
    std::printf("loads: %lld at the points, %.12f on the source's nodes\n",
                static_cast<long long>(n), total);
    return w.far.empty() && worst < 0.01 && std::fabs(total - Real(n)) < 1e-9 * n ? 0 : 1;
}
