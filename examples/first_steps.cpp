// The README's first example: a mesh from arrays, and where a point off it lands.
#include <cstdio>

#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"

int main() {
    const double xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};  // four nodes: the unit square
    const int corners[] = {0, 1, 2, 1, 3, 2};                   // two triangles
    Ostrel::tri_mesh mesh;
    if (mesh.importFromArrays(4, xyz, 2, corners) != 0) return 1;
    const Ostrel::tri_locator locator(mesh);
    const Ostrel::tri_location at = locator.nearest(Ostrel::vector(0.75, 0.5, 0.25));
    std::printf("triangle %d, distance %g, weights %g %g %g\n", at.index, at.distance, at.weight[0],
                at.weight[1], at.weight[2]);
}
