// Tour: build a mesh from plain arrays (positions and corner indices) and look at what the
// mesh made of them: counts, corner order, edges bound to their triangles, orientation.
#include <iostream>

#include "ostrel/trimesh_mesh.h"

int main() {
    using namespace Ostrel;
    // A square pyramid without its base: 5 nodes, 4 triangles, all running the same way round.
    const Real xyz[] = {0, 0, 1, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0};
    const int corners[] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
    const int flags[] = {1, 1, 2, 2};

    tri_mesh mesh;
    if (mesh.importFromArrays(5, xyz, 4, corners, flags) != 0) return 1;  // message on stderr
    mesh.printSummary(std::cout);

    // Corner j of triangle t is node corners[3t + j]; node k has id k.
    const tri_face& t0 = mesh.getTri(0);
    std::cout << "triangle 0 runs through nodes " << t0.getNode(0)->getId() << ", "
              << t0.getNode(1)->getId() << ", " << t0.getNode(2)->getId() << "\n";

    // Every edge knows its triangles: across edge 2 (node 2 to node 0) lies triangle 1.
    const tri_face* across = t0.getEdge(2)->findOtherTriangle(&t0);
    std::cout << "across edge 2 of triangle 0: triangle " << (across ? across->getId() : -1)
              << "\n";

    // A boundary edge has nobody on the other side.
    int boundary = 0;
    for (int e = 0; e < mesh.getnEdge(); ++e)
        if (mesh.getEdge(e).getTri(0) == nullptr || mesh.getEdge(e).getTri(1) == nullptr)
            ++boundary;
    std::cout << boundary << " boundary edges\n";

    // Orientation relative to the first triangle of the connected part: all RH here.
    for (int t = 0; t < mesh.getnTri(); ++t)
        if (mesh.getNormal(t) != RH) return 1;
    std::cout << "all triangles oriented like triangle 0; flags";
    for (int f : mesh.getFlagVector()) std::cout << " " << f;
    std::cout << "\n";
    return across == mesh.getTriPtr(1) && boundary == 4 ? 0 : 1;
}
