// Uses the installed library as an application would: includes its headers, builds a mesh from
// arrays, locates a point with the edge walk and with the locator, and writes and reads a file.
#include <cstdio>
#include <iostream>

#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"

int main() {
    const double xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const int corners[] = {0, 1, 2, 1, 3, 2};
    Ostrel::tri_mesh mesh;
    if (mesh.importFromArrays(4, xyz, 2, corners) != 0 || !mesh.regularize()) {
        std::cerr << "consumer: the square was refused\n";
        return 1;
    }
    mesh.printSummary(std::cout);

    const Ostrel::vector p(0.75, 0.75, 0);
    const Ostrel::tri_locator locator(mesh);
    if (mesh.findMatchedFace(p) != mesh.getTriPtr(1) || locator.locate(p) != mesh.getTriPtr(1)) {
        std::cerr << "consumer: the point was not located\n";
        return 1;
    }

    const char* file = "consumer_square.ply";
    Ostrel::tri_mesh back;
    if (mesh.exportToFile(file, false) != 0 || back.importFromFile(file, false) != 0 ||
        back.getnTri() != 2) {
        std::cerr << "consumer: the file did not round trip\n";
        return 1;
    }
    std::remove(file);
    std::cout << "consumer: located in triangle 1, file round trip done\n";
    return 0;
}
