// Tour: load a mesh from a file (tri, OFF, OBJ, STL or PLY, chosen by content and extension),
// write it in another format, and see what a bad file gives: a negative code, one line on
// standard error, and the mesh as it was.
//   tour_file [mesh-file]     (without an argument it writes and reads a small OBJ file)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "ostrel/trimesh_mesh.h"

int main(int argc, char** argv) {
    using namespace Ostrel;
    std::string path = argc > 1 ? argv[1] : "tour_file_square.obj";
    if (argc <= 1) {
        std::ofstream("tour_file_square.obj") << "# a unit square of two triangles\n"
                                                 "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                                 "f 1 2 3 4\n";
    }

    tri_mesh mesh;
    if (mesh.importFromFile(path.c_str(), true) != 0) return 2;  // verbose: prints the summary

    // Any of .tri, .off, .obj and .ply can be written; positions come back bit for bit.
    const char* copy = "tour_file_copy.ply";
    if (mesh.exportToFile(copy, false) != 0) return 1;
    tri_mesh back;
    if (back.importFromFile(copy, false) != 0 || back.getnTri() != mesh.getnTri()) return 1;
    std::cout << "wrote and read back " << copy << "\n";

    // A file with a face that names a vertex that does not exist.
    std::ofstream("tour_file_bad.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n";
    const int rc = mesh.importFromFile("tour_file_bad.obj", false);
    std::cout << "bad file: code " << rc << ", mesh still has " << mesh.getnTri() << " triangles\n";

    std::remove(copy);
    std::remove("tour_file_bad.obj");
    if (argc <= 1) std::remove("tour_file_square.obj");
    return rc < 0 ? 0 : 1;
}
