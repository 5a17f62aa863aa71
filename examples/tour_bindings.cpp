// Tour: binding triangles to edges by orientation. A consistent pair takes slot 0 (the triangle
// running along the edge) and slot 1 (the one running against it); a pair running the same
// way is bound all the same, with a warning block on standard output and a negative result.
#include <iostream>

#include "ostrel/trimesh_mesh.h"

int main() {
    using namespace Ostrel;
    // Two triangles on the edge from node 0 to node 1, both running from 0 to 1.
    tri_mesh mesh;
    mesh.reinitialize(4, 5, 2);
    const Real xyz[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, -1, 0}};
    for (int k = 0; k < 4; ++k) {
        mesh.getNode(k).setId(k);
        mesh.getNode(k).setCoordinate(xyz[k][0], xyz[k][1], xyz[k][2]);
    }
    const int ends[5][2] = {{0, 1}, {1, 2}, {2, 0}, {1, 3}, {3, 0}};
    for (int e = 0; e < 5; ++e) {
        mesh.getEdge(e).setId(e);
        mesh.getEdge(e).setNode(0, mesh.getNodePtr(ends[e][0]));
        mesh.getEdge(e).setNode(1, mesh.getNodePtr(ends[e][1]));
    }
    tri_face& a = mesh.getTri(0);  // 0 -> 1 -> 2
    tri_face& b = mesh.getTri(1);  // 0 -> 1 -> 3: the same way along edge 0 as a
    a.setId(0);
    b.setId(1);
    if (!a.setEdge3(mesh.getEdgePtr(0), mesh.getEdgePtr(1), mesh.getEdgePtr(2))) return 1;
    if (!b.setEdge3(mesh.getEdgePtr(0), mesh.getEdgePtr(3), mesh.getEdgePtr(4))) return 1;

    tri_edge& shared = mesh.getEdge(0);
    const int result = shared.bindTriangle(&a, &b);  // prints the warning block
    std::cout << "bindTriangle: " << result << "\n";

    // regularize binds every triangle and tells whether the mesh is a consistently oriented
    // manifold; here it is not, and the orientation of triangle 1 is LH (against triangle 0).
    const bool consistent = mesh.regularize();
    std::cout << "regularize: " << (consistent ? "consistent" : "not consistent")
              << ", triangle 1 is " << (mesh.getNormal(1) == LH ? "LH" : "not LH") << "\n";
    return result < 0 && !consistent ? 0 : 1;
}
