// Shared parts of the fuzz targets: handing an input to a reader as a file, and the checks
// every mesh a reader accepts must pass (any breach stops the fuzzer like a crash).
#ifndef OSTREL_FUZZ_FUZZ_COMMON_H
#define OSTREL_FUZZ_FUZZ_COMMON_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ostrel/detail/array_index.h"
#include "ostrel/trimesh_mesh.h"

namespace ostrel_fuzz {

// Reports a broken promise of the library and stops, so that libFuzzer saves the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "ostrel fuzz check failed: %s\n", what);
    std::abort();
}

// The readers take file names, so every input goes through one file of this process, named
// with the extension the reader expects and rewritten for every run. The content lives in
// memory (memfd); the name is a symbolic link to it in $TMPDIR or /tmp. Rewriting a real file
// on disk for every run would let the file system's flush on truncation dominate the run.
class InputFile {
public:
    explicit InputFile(const char* extension) {
        const char* dir = std::getenv("TMPDIR");
        name_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ostrel-fuzz-" +
                std::to_string(static_cast<long>(getpid())) + extension;
        fd_ = memfd_create("ostrel-fuzz-input", 0);
        if (fd_ < 0) fail("memfd_create");
        const std::string target = "/proc/self/fd/" + std::to_string(fd_);
        std::remove(name_.c_str());
        if (symlink(target.c_str(), name_.c_str()) != 0) fail("cannot make the input file");
    }
    ~InputFile() {
        std::remove(name_.c_str());
        close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const char* write(const std::uint8_t* data, std::size_t size) {
        if (ftruncate(fd_, 0) != 0) fail("cannot write the input file");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) fail("cannot write the input file");
            done += static_cast<std::size_t>(n);
        }
        return name_.c_str();
    }
    // What the file holds now (a writer may have written it by its name).
    std::string read() const {
        std::string out;
        char buf[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fd_, buf, sizeof buf, at);
            if (n < 0) fail("cannot read the input file");
            if (n == 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    std::string name_;
    int fd_;
};

// True when `f` is one of the mesh's triangles.
inline bool contains(const Ostrel::tri_mesh& mesh, const Ostrel::tri_face* f) {
    return Ostrel::detail::indexInArray(f, mesh.getTriPtr(0), mesh.getnTri()) >= 0;
}

// What every mesh that an import accepted must satisfy: each triangle has three corners and
// three edges, the triangle across an edge is one of the mesh's own, and the searches answer
// as promised (a triangle of the mesh that contains the point, null exactly when the brute
// force finds none) for the centroids and corners of the first triangles.
inline void checkMesh(const Ostrel::tri_mesh& mesh) {
    const int n = mesh.getnTri();
    if (n < 0 || mesh.getnNode() < 0 || mesh.getnEdge() < 0) fail("negative count");
    const int checked = n < 64 ? n : 64;
    for (int i = 0; i < checked; ++i) {
        const Ostrel::tri_face* t = mesh.getTriPtr(i);
        for (int j = 0; j < 3; ++j) {
            const Ostrel::tri_edge* e = t->getEdge(j);
            if (t->getNode(j) == nullptr || e == nullptr) fail("triangle without a corner or edge");
            const Ostrel::tri_face* other = e->findOtherTriangle(t);
            if (other != nullptr && !contains(mesh, other)) fail("neighbour outside the mesh");
        }
        if (mesh.getNeighbourTriangles(t).size() > static_cast<std::size_t>(3 * n))
            fail("neighbour list longer than the lists can hold");
    }
    const int probes = n < 8 ? n : 8;
    for (int i = 0; i < probes; ++i) {
        const Ostrel::tri_face* t = mesh.getTriPtr(i);
        const Ostrel::vector ctr = ((t->getNode(0)->getVector() + t->getNode(1)->getVector()) +
                                    t->getNode(2)->getVector()) /
                                   3.0;
        for (const Ostrel::vector& p : {ctr, t->getNode(0)->getVector()}) {
            const Ostrel::tri_face* oracle = mesh.findMatchedFaceBruteForce(p);
            if (oracle != nullptr && (!contains(mesh, oracle) || !oracle->isInside(p)))
                fail("brute force answered a triangle without the point");
            const Ostrel::tri_face* edge = mesh.findMatchedFace(p, mesh.getTriPtr(n - 1 - i));
            if ((edge == nullptr) != (oracle == nullptr))
                fail("edge walk and brute force disagree");
            if (edge != nullptr && (!contains(mesh, edge) || !edge->isInside(p)))
                fail("edge walk answered a triangle without the point");
            const Ostrel::tri_face* node = mesh.findMatchedFaceByNode(p, mesh.getTriPtr(n - 1 - i));
            if (node == nullptr && oracle != nullptr)
                fail("node walk null where a triangle has the point");
            if (node != nullptr && !contains(mesh, node))
                fail("node walk answered outside the mesh");
        }
        const Ostrel::tri_face* centroid = mesh.findMatchedFace(t);
        if (centroid != nullptr && !contains(mesh, centroid))
            fail("centroid search outside the mesh");
    }
}

}  // namespace ostrel_fuzz

#endif
