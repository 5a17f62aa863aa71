// libFuzzer target for importFromArrays: the input is read as counts (a little beyond the
// valid range on both sides), coordinates (a coarse grid that makes coincident, collinear and
// repeated corners likely, or any 8-byte pattern, NaN and infinities included), corner indices
// (mostly valid, sometimes out of range) and optional flags. The counts never exceed the
// arrays handed over: that is the caller's promise, not something the library can check.
//
// A refused input must leave the mesh's one triangle as it was. An accepted one must give a
// mesh that passes checkMesh, whose lookup trees find each of its own nodes, and from whose
// triangles ImportByTri builds a second mesh that passes checkMesh too.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int nNode = in.ConsumeIntegralInRange<int>(-2, 48);
    const int nTri = in.ConsumeIntegralInRange<int>(-2, 64);
    const bool withFlags = in.ConsumeBool();
    const bool nullArrays = in.ConsumeIntegralInRange<int>(0, 15) == 0;

    std::vector<Ostrel::Real> xyz(static_cast<std::size_t>(nNode > 0 ? 3 * nNode : 0));
    for (Ostrel::Real& c : xyz) {
        if (in.ConsumeIntegralInRange<int>(0, 7) != 0) {
            c = 0.5 * in.ConsumeIntegralInRange<int>(-4, 4);
        } else {
            const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
            std::memcpy(&c, &bits, sizeof c);
        }
    }
    std::vector<int> corners(static_cast<std::size_t>(nTri > 0 ? 3 * nTri : 0));
    for (int& k : corners)
        k = in.ConsumeIntegralInRange<int>(0, 31) != 0
                ? in.ConsumeIntegralInRange<int>(0, nNode > 0 ? nNode - 1 : 0)
                : in.ConsumeIntegral<int>();
    std::vector<int> flags(corners.size() / 3);
    for (int& f : flags) f = in.ConsumeIntegralInRange<int>(-3, 3);

    static const Ostrel::Real startXyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    static const int startCorners[3] = {0, 1, 2};
    Ostrel::tri_mesh mesh;
    if (mesh.importFromArrays(3, startXyz, 1, startCorners) != 0)
        ostrel_fuzz::fail("cannot build the start mesh");

    const Ostrel::Real* xyzArg = nullArrays ? nullptr : xyz.data();
    const int* cornersArg = nullArrays ? nullptr : corners.data();
    const int* flagsArg = withFlags ? flags.data() : nullptr;
    if (mesh.importFromArrays(nNode, xyzArg, nTri, cornersArg, flagsArg) != 0) {
        if (mesh.getnNode() != 3 || mesh.getnTri() != 1 ||
            mesh.findMatchedFaceBruteForce(Ostrel::vector(0.25, 0.25, 0)) != mesh.getTriPtr(0))
            ostrel_fuzz::fail("refused arrays changed the mesh");
        return 0;
    }
    if (mesh.getnNode() != nNode || mesh.getnTri() != nTri)
        ostrel_fuzz::fail("counts differ from the arrays");
    ostrel_fuzz::checkMesh(mesh);

    mesh.buildNodeTree();
    mesh.buildEdgeTree();
    mesh.buildFaceTree();
    for (int i = 0; i < mesh.getnNode(); ++i)
        if (mesh.findNode(mesh.getNodePtr(i)) == nullptr)
            ostrel_fuzz::fail("node tree misses a node");
    for (int i = 0; i < mesh.getnTri(); ++i)
        if (mesh.findTri(mesh.getTriPtr(i)) == nullptr)
            ostrel_fuzz::fail("face tree misses a triangle");
    (void)mesh.getFlagVector();

    std::vector<const Ostrel::tri_face*> tris;
    for (int i = 0; i < mesh.getnTri(); ++i) tris.push_back(mesh.getTriPtr(i));
    Ostrel::tri_mesh copy;
    copy.ImportByTri(static_cast<int>(tris.size()), tris.data());
    if (copy.getnTri() > mesh.getnTri()) ostrel_fuzz::fail("ImportByTri made triangles");
    ostrel_fuzz::checkMesh(copy);
    return 0;
}
