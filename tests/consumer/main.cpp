// Uses the library as an application would: includes the installed headers, builds one
// triangle through the record interfaces, and locates a point in it.
#include <iostream>

#include "ostrel/trimesh_mesh.h"

int main() {
    Ostrel::tri_mesh mesh;
    mesh.reinitialize(3, 3, 1);
    const double xyz[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int k = 0; k < 3; ++k) {
        mesh.getNode(k).setId(k);
        mesh.getNode(k).setCoordinate(xyz[k][0], xyz[k][1], xyz[k][2]);
    }
    for (int e = 0; e < 3; ++e) {
        mesh.getEdge(e).setId(e);
        mesh.getEdge(e).setNode(0, mesh.getNodePtr(e));
        mesh.getEdge(e).setNode(1, mesh.getNodePtr((e + 1) % 3));
    }
    mesh.getTri(0).setId(0);
    if (!mesh.getTri(0).setEdge3(mesh.getEdgePtr(0), mesh.getEdgePtr(1), mesh.getEdgePtr(2))) {
        std::cerr << "consumer: the triangle does not close\n";
        return 1;
    }
    mesh.printSummary(std::cout);
    const Ostrel::tri_face* hit = mesh.findMatchedFaceBruteForce(Ostrel::vector(0.25, 0.25, 0));
    if (hit != mesh.getTriPtr(0)) {
        std::cerr << "consumer: the point was not located\n";
        return 1;
    }
    std::cout << "consumer: located in triangle " << hit->getId() << "\n";
    return 0;
}
