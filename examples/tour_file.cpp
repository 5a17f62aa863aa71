// Tour: load a mesh from a file (tri, OFF, OBJ, STL or PLY, chosen by content and extension),
// write it in other formats, and see what a bad file gives: a negative code (one of
// trimesh_error.h), one line on standard error, and the mesh as it was.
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

    // Any of .tri, .off, .obj, .ply and .stla (text STL) gives every position back bit for
    // bit; .stl is binary STL, which stores floats.
    for (const char* copy : {"tour_file_copy.ply", "tour_file_copy.stl"}) {
        if (mesh.exportToFile(copy, false) != ERR_NONE) return 1;
        tri_mesh back;
        if (back.importFromFile(copy, false) != ERR_NONE || back.getnTri() != mesh.getnTri())
            return 1;
        std::cout << "wrote and read back " << copy << "\n";
        std::remove(copy);
    }

    // A file with a face that names a vertex that does not exist.
    std::ofstream("tour_file_bad.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n";
    const int rc = mesh.importFromFile("tour_file_bad.obj", false);
    std::cout << "bad file: code " << rc << (rc == ERR_INDEX ? " (ERR_INDEX)" : "")
              << ", mesh still has " << mesh.getnTri() << " triangles\n";

    std::remove("tour_file_bad.obj");
    if (argc <= 1) std::remove("tour_file_square.obj");
    return rc == ERR_INDEX ? 0 : 1;
}
