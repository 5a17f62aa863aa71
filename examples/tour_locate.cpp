// Tour: which triangle contains a point? The brute-force search, the edge walk and the node
// walk of the mesh, and the locator for many points at once and for the nearest triangle.
#include <iostream>
#include <vector>

#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"

int main() {
    using namespace Ostrel;
    // A 4 by 4 grid of unit cells in the plane z = 0, two triangles per cell.
    std::vector<Real> xyz;
    std::vector<int> corners;
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i) xyz.insert(xyz.end(), {Real(i), Real(j), 0});
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const int a = 5 * j + i, b = a + 1, c = a + 5, d = c + 1;
            corners.insert(corners.end(), {a, b, d, a, d, c});
        }
    tri_mesh mesh;
    if (mesh.importFromArrays(25, xyz.data(), 32, corners.data()) != 0) return 1;

    const vector p(3.25, 2.5, 0);
    const tri_face* brute = mesh.findMatchedFaceBruteForce(p);   // lowest index that holds p
    const tri_face* edge = mesh.findMatchedFace(p);              // edge walk from triangle 0
    const tri_face* node = mesh.findMatchedFaceByNode(p, edge);  // node walk, seeded
    std::cout << "brute force: " << brute->getId() << ", edge walk: " << edge->getId()
              << ", node walk: " << node->getId() << "\n";

    // Off the surface nothing contains the point: every search answers null.
    const vector off(2, 2, 0.5);
    std::cout << "off the surface: " << (mesh.findMatchedFace(off) == nullptr ? "null" : "?")
              << "\n";

    // The locator: a snapshot of the mesh for many queries; rebuild it after changing the mesh.
    const tri_locator locator(mesh);
    const vector many[] = {{0.5, 0.25, 0}, {3.9, 3.9, 0}, {9, 9, 0}};
    const tri_face* found[3];
    locator.locateAll(3, many, found);
    std::cout << "locateAll: " << (found[0] ? found[0]->getId() : -1) << " "
              << (found[1] ? found[1]->getId() : -1) << " " << (found[2] ? found[2]->getId() : -1)
              << "\n";
    Real distance = 0;
    const tri_face* nearest = locator.locateNearest(off, &distance);
    std::cout << "nearest to the point above: triangle " << nearest->getId() << " at distance "
              << distance << "\n";

    const bool agree = brute && edge && node && brute->isInside(p) && edge->isInside(p) &&
                       node->isInside(p) && locator.locate(p) && found[2] == nullptr;
    return agree ? 0 : 1;
}
