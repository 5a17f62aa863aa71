// Tour: lookups by position. The mesh's trees find its own node, edge or triangle that ranks
// equal to a given one (positions snapped to a grid of TOLERANCE_NODE), and the flag vector
// lists the distinct triangle flags.
#include <iostream>

#include "ostrel/trimesh_mesh.h"

int main() {
    using namespace Ostrel;
    const Real xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const int corners[] = {0, 1, 2, 1, 3, 2};
    const int flags[] = {7, 3};
    tri_mesh mesh;
    if (mesh.importFromArrays(4, xyz, 2, corners, flags) != 0) return 1;
    // The trees follow nothing by themselves: build them after the mesh is complete.
    mesh.buildNodeTree();
    mesh.buildEdgeTree();
    mesh.buildFaceTree();

    // A free node record at the position of node 3: found by position, whatever its id.
    tri_node probe;
    probe.setCoordinate(1, 1, 0);
    const tri_node* same = mesh.findNode(&probe);
    std::cout << "node at (1, 1, 0): " << (same ? same->getId() : -1) << "\n";

    // Edges and triangles are found by their corners in any order, from another mesh here.
    tri_mesh other;
    const Real moved[] = {1, 1, 0, 0, 1, 0, 1, 0, 0};
    const int tri[] = {0, 1, 2};
    if (other.importFromArrays(3, moved, 1, tri) != 0) return 1;
    const tri_face* face = mesh.findTri(other.getTriPtr(0));
    std::cout << "triangle with corners (1,1), (0,1), (1,0): " << (face ? face->getId() : -1)
              << "\n";
    // Of the other mesh's edges, the one whose match here has a triangle on both sides.
    const tri_edge* diagonal = nullptr;
    for (int e = 0; e < other.getnEdge() && diagonal == nullptr; ++e) {
        const tri_edge* found = mesh.findEdge(other.getEdgePtr(e));
        if (found && found->getTri(0) && found->getTri(1)) diagonal = found;
    }
    std::cout << "the diagonal is edge " << (diagonal ? diagonal->getId() : -1) << "\n";

    std::cout << "flags:";
    for (int f : mesh.getFlagVector()) std::cout << " " << f;
    std::cout << "\n";
    return same == mesh.getNodePtr(3) && face == mesh.getTriPtr(1) && diagonal ? 0 : 1;
}
