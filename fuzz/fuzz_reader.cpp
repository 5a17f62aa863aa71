// libFuzzer target for one file reader, chosen at compile time: OSTREL_FUZZ_EXTENSION is the
// extension the input file gets, OSTREL_FUZZ_IMPORT the member of tri_mesh that reads it.
//
// Each input is read into a mesh that already holds one triangle. An accepted file must give a
// mesh that passes checkMesh; a refused one must leave the triangle exactly as it was.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"

#if !defined(OSTREL_FUZZ_EXTENSION) || !defined(OSTREL_FUZZ_IMPORT)
#error "define OSTREL_FUZZ_EXTENSION and OSTREL_FUZZ_IMPORT"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ostrel_fuzz::InputFile file(OSTREL_FUZZ_EXTENSION);
    const char* name = file.write(data, size);

    static const Ostrel::Real xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    static const int corners[3] = {0, 1, 2};
    Ostrel::tri_mesh mesh;
    if (mesh.importFromArrays(3, xyz, 1, corners) != 0)
        ostrel_fuzz::fail("cannot build the start mesh");

    if (mesh.OSTREL_FUZZ_IMPORT(name, false) == 0) {
        ostrel_fuzz::checkMesh(mesh);
    } else {
        if (mesh.getnNode() != 3 || mesh.getnTri() != 1 || mesh.getNodePtr(1)->getx() != 1.0 ||
            mesh.findMatchedFaceBruteForce(Ostrel::vector(0.25, 0.25, 0)) != mesh.getTriPtr(0))
            ostrel_fuzz::fail("a refused file changed the mesh");
    }
    return 0;
}
