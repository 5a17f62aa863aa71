// Shared by the benchmarks: the generated point sets of examples/generated_meshes.h as the
// library's vectors, the thread's clock and the heap's and the process's memory.
#ifndef OSTREL_BENCH_BENCH_POINTS_H
#define OSTREL_BENCH_BENCH_POINTS_H

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "generated_meshes.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"
#include "ostrel/vector.h"

#ifdef OSTREL_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace ostrel_bench {

/// The positions of `pts`, in their order.
inline std::vector<Ostrel::vector> toVectors(const std::vector<ostrel_examples::OffsetPoint>& pts) {
    std::vector<Ostrel::vector> out;
    out.reserve(pts.size());
    for (const auto& q : pts) out.push_back(Ostrel::vector(q.p[0], q.p[1], q.p[2]));
    return out;
}

/// The nodes and triangles of the OFF file at `path` as arrays (node order and corner order as
/// read); empty when the file cannot be read.
inline ostrel_examples::MeshArrays offArrays(const std::string& path) {
    Ostrel::tri_mesh mesh;
    ostrel_examples::MeshArrays a;
    if (mesh.importFromOffFile(path.c_str(), false) != 0) return a;
    const Ostrel::tri_node* first = mesh.getNodePtr(0);
    for (int k = 0; k < mesh.getnNode(); ++k) {
        const Ostrel::vector v = mesh.getNodePtr(k)->getVector();
        a.xyz.insert(a.xyz.end(), {v.getx(), v.gety(), v.getz()});
    }
    for (int t = 0; t < mesh.getnTri(); ++t)
        for (int i = 0; i < 3; ++i)
            a.corners.push_back(static_cast<int>(mesh.getTriPtr(t)->getNode(i) - first));
    return a;
}

/// CPU seconds of the calling thread: other processes on the machine do not count.
inline double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

/// Bytes the heap hands out (small blocks and mapped ones), after giving free memory back.
inline double heapBytes() {
    malloc_trim(0);
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

/// Resident bytes of the process, after giving free memory back.
inline double residentBytes() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

#ifdef OSTREL_BENCH_EMBREE
// Embree's scene on `device` of one triangle geometry: the mesh's corners in float, its corner
// indices as they are; committed. The caller releases it.
inline RTCScene embreeScene(RTCDevice device, const ostrel_examples::MeshArrays& a) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), a.nNode()));
    for (std::size_t k = 0; k < a.xyz.size(); ++k) v[k] = static_cast<float>(a.xyz[k]);
    unsigned* ix = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), a.nTri()));
    for (std::size_t k = 0; k < a.corners.size(); ++k) ix[k] = unsigned(a.corners[k]);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
    return scene;
}
#endif

}  // namespace ostrel_bench

#endif
