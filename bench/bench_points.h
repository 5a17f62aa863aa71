// Shared by the benchmarks: the generated point sets of examples/generated_meshes.h as the
// library's vectors, the thread's clock and the heap's and the process's memory.
#ifndef OSTREL_BENCH_BENCH_POINTS_H
#define OSTREL_BENCH_BENCH_POINTS_H

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

#include "generated_meshes.h"
#include "ostrel/detail/morton.h"
#include "ostrel/detail/radix_sort.h"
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

/// The least thread CPU seconds of three runs of f.
template <class F>
double best3(F f) {
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        const double t0 = threadSeconds();
        f();
        best = std::min(best, threadSeconds() - t0);
    }
    return best;
}

/// Wall seconds of a monotonic clock: for builds that may run on several threads.
inline double wallSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

/// The length of the diagonal of the nodes' bounding box.
inline double diagonal(const ostrel_examples::MeshArrays& m) {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int k = 0; k < m.nNode(); ++k)
        for (int j = 0; j < 3; ++j) {
            lo[j] = std::min(lo[j], m.xyz[3 * k + j]);
            hi[j] = std::max(hi[j], m.xyz[3 * k + j]);
        }
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

/// The points in the order of the Morton code of a 1024^3 grid over their box.
inline std::vector<std::int32_t> mortonOrder(const std::vector<double>& xyz) {
    const std::size_t n = xyz.size() / 3;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (std::size_t i = 0; i < n; ++i)
        for (int j = 0; j < 3; ++j) {
            lo[j] = std::min(lo[j], xyz[3 * i + j]);
            hi[j] = std::max(hi[j], xyz[3 * i + j]);
        }
    double inv[3];
    for (int j = 0; j < 3; ++j) inv[j] = hi[j] > lo[j] ? 1023.0 / (hi[j] - lo[j]) : 0.0;
    std::vector<std::uint32_t> key(n);
    for (std::size_t i = 0; i < n; ++i)
        key[i] = static_cast<std::uint32_t>(Ostrel::detail::mortonKey(&xyz[3 * i], lo, inv, 1023));
    std::vector<std::int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    Ostrel::detail::radixSort(key, order, 30);
    return order;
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
