// Tour: neighbours of a triangle: the triangles that share a node with it (from the per-node
// lists) and the triangle across each of its edges.
#include <iostream>

#include "ostrel/trimesh_mesh.h"

int main() {
    using namespace Ostrel;
    // A fan of six triangles around node 0: a hexagon.
    const Real xyz[] = {0, 0, 0, 2, 0, 0, 1, 2, 0, -1, 2, 0, -2, 0, 0, -1, -2, 0, 1, -2, 0};
    const int corners[] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 6, 0, 6, 1};
    tri_mesh mesh;
    if (mesh.importFromArrays(7, xyz, 6, corners) != 0) return 1;  // fills the per-node lists

    // Every triangle that shares a node with triangle 0, once per shared node: a triangle
    // across an edge appears twice.
    const tri_face* t0 = mesh.getTriPtr(0);
    std::cout << "share a node with triangle 0:";
    int n = 0;
    for (const tri_face* f : mesh.getNeighbourTriangles(t0)) {
        std::cout << " " << f->getId();
        ++n;
    }
    std::cout << "\n";

    // Across each edge: another triangle, or null at the boundary.
    for (int i = 0; i < 3; ++i) {
        const tri_face* other = t0->getEdge(i)->findOtherTriangle(t0);
        std::cout << "across edge " << i << ": ";
        if (other)
            std::cout << "triangle " << other->getId() << "\n";
        else
            std::cout << "boundary\n";
    }
    return n == 7 ? 0 : 1;
}
