// Building a mesh beside CGAL's Surface_mesh and OpenMesh's TriMesh: from the same arrays, and
// from the same binary PLY, binary STL and text OFF files; the heap a built mesh holds; and the
// time to release it. Run:
//   build_bench [--sizes=20k,1.3M,2M,5M] [--runs=3] [--smoke]
// Every measurement runs in a process of its own (fork), so that each build starts from the heap
// a caller's program has rather than from the remains of the builds before it; times are the CPU
// time of the building thread (user and system, page faults included), the median of the runs.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_points.h"
#include "generated_meshes.h"
#include "ostrel/trimesh_mesh.h"

#ifdef OSTREL_BENCH_CGAL
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/IO/polygon_mesh_io.h>
#endif
#ifdef OSTREL_BENCH_OPENMESH
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#endif

namespace {

using ostrel_bench::heapBytes;
using ostrel_bench::residentBytes;
using ostrel_bench::threadSeconds;
using ostrel_examples::MeshArrays;

#ifdef OSTREL_BENCH_CGAL
using CgalPoint = CGAL::Simple_cartesian<double>::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<CgalPoint>;
#endif
#ifdef OSTREL_BENCH_OPENMESH
using OmMesh = OpenMesh::TriMesh_ArrayKernelT<>;
#endif

// What one measured build reports: seconds of the build, of the release, heap and resident
// growth, and the number of faces built (a check that every library read the whole mesh).
struct Sample {
    // Every field starts at -1, the mark that median() drops and printCell() shows as "-"; a child
    // that fails, or the file-writing child in main that returns Sample(), leaves all five at -1.
    double build = -1, release = -1, heap = -1, resident = -1, faces = -1;
};

// Runs `body` in a child process and returns its sample (all -1 when the child failed).
Sample inChild(const std::function<Sample()>& body) {
    // Flushing before the fork leaves the child an empty copy of the stdout buffer, so nothing the
    // parent printed can appear a second time from the child.
    std::fflush(stdout);
    int fd[2];
    // Without a pipe the body never runs and the caller gets the all -1 sample.
    if (pipe(fd) != 0) return Sample();
    const pid_t pid = fork();
    // The child sends the Sample back as raw bytes; this works because both ends are the same
    // program and Sample holds only doubles. _exit skips the atexit handlers and does not flush
    // stdio.
    if (pid == 0) {
        close(fd[0]);
        const Sample s = body();
        const ssize_t w = write(fd[1], &s, sizeof s);
        _exit(w == static_cast<ssize_t>(sizeof s) ? 0 : 1);
    }
    // Closing the parent's write end leaves the child's copy as the only one, so a child that dies
    // before writing makes read return a short count instead of blocking.
    close(fd[1]);
    Sample s;
    // When fork failed, the || stops before read, and the result is the all -1 sample.
    if (pid < 0 || read(fd[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = Sample();
    close(fd[0]);
    // Reaping the child keeps it from staying a zombie. Its exit status is ignored: only the bytes
    // read decide the result.
    if (pid > 0) waitpid(pid, nullptr, 0);
    return s;
}

// Times one build and the release of what it made; `build` returns the number of faces.
template <class Mesh, class Build, class Release>
Sample measure(Build build, Release release) {
    // The baselines are taken before the mesh object is allocated, so its own shell counts in the
    // heap growth. heapBytes and residentBytes trim the heap, and they run outside the timed
    // spans.
    Sample s;
    const double heap0 = heapBytes(), res0 = residentBytes();
    Mesh* mesh = new Mesh;
    const double t0 = threadSeconds();
    s.faces = build(*mesh);
    const double t1 = threadSeconds();
    s.build = t1 - t0;
    s.heap = heapBytes() - heap0;
    s.resident = residentBytes() - res0;
    const double t2 = threadSeconds();
    release(mesh);
    s.release = threadSeconds() - t2;
    return s;
}

Sample ostrelArrays(const MeshArrays& a) {
    return measure<Ostrel::tri_mesh>(
        [&](Ostrel::tri_mesh& m) {
            // A nonzero return from importFromArrays gives faces -1, which medianOf then drops.
            return m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data()) == 0
                       ? m.getnTri()
                       : -1;
        },
        [](Ostrel::tri_mesh* m) {
            m->freeMemory();  // what is timed; the empty shell goes after
            delete m;
        });
}

Sample ostrelFile(const std::string& file) {
    return measure<Ostrel::tri_mesh>(
        [&](Ostrel::tri_mesh& m) {
            return m.importFromFile(file.c_str(), false) == 0 ? m.getnTri() : -1;
        },
        [](Ostrel::tri_mesh* m) { delete m; });
}

#ifdef OSTREL_BENCH_CGAL
// Vertices are added in array order, so vertex index k is node k and the corner indices can be
// used as they are.
Sample cgalArrays(const MeshArrays& a) {
    return measure<SurfaceMesh>(
        [&](SurfaceMesh& m) {
            // The middle count is the edges: in a closed triangle mesh each edge borders two
            // faces, so icosphere-5's 20,480 faces give 30,720 edges.
            m.reserve(a.nNode(), 3 * a.nTri() / 2, a.nTri());
            for (int k = 0; k < a.nNode(); ++k)
                m.add_vertex(CgalPoint(a.xyz[3 * k], a.xyz[3 * k + 1], a.xyz[3 * k + 2]));
            // A face the library does not add leaves number_of_faces below nTri, and main prints
            // that count beside the cell.
            for (int t = 0; t < a.nTri(); ++t)
                m.add_face(SurfaceMesh::Vertex_index(a.corners[3 * t]),
                           SurfaceMesh::Vertex_index(a.corners[3 * t + 1]),
                           SurfaceMesh::Vertex_index(a.corners[3 * t + 2]));
            return double(m.number_of_faces());
        },
        [](SurfaceMesh* m) { delete m; });
}

Sample cgalFile(const std::string& file) {
    return measure<SurfaceMesh>(
        [&](SurfaceMesh& m) {
            return CGAL::IO::read_polygon_mesh(file, m) ? double(m.number_of_faces()) : -1.0;
        },
        [](SurfaceMesh* m) { delete m; });
}
#endif

#ifdef OSTREL_BENCH_OPENMESH
Sample openMeshArrays(const MeshArrays& a) {
    return measure<OmMesh>(
        [&](OmMesh& m) {
            m.reserve(a.nNode(), 3 * a.nTri() / 2, a.nTri());
            // OpenMesh's add_face takes handles, not indices, so each vertex's handle is kept at
            // its node index.
            std::vector<OmMesh::VertexHandle> v(static_cast<std::size_t>(a.nNode()));
            for (int k = 0; k < a.nNode(); ++k)
                v[k] =
                    m.add_vertex(OmMesh::Point(a.xyz[3 * k], a.xyz[3 * k + 1], a.xyz[3 * k + 2]));
            for (int t = 0; t < a.nTri(); ++t)
                m.add_face(v[a.corners[3 * t]], v[a.corners[3 * t + 1]], v[a.corners[3 * t + 2]]);
            return double(m.n_faces());
        },
        [](OmMesh* m) { delete m; });
}

Sample openMeshFile(const std::string& file) {
    return measure<OmMesh>(
        [&](OmMesh& m) {
            OpenMesh::IO::Options opt;
            return OpenMesh::IO::read_mesh(m, file, opt) ? double(m.n_faces()) : -1.0;
        },
        [](OmMesh* m) { delete m; });
}
#endif

// A binary STL of the arrays (float coordinates, zero normals).
bool writeStl(const MeshArrays& a, const std::string& file) {
    // The 80-byte header is the name followed by zeros from the array initialisation. Then comes
    // the 32-bit triangle count, and then one 50-byte record per triangle.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    char header[80] = "build_bench";
    out.write(header, 80);
    const std::uint32_t n = static_cast<std::uint32_t>(a.nTri());
    out.write(reinterpret_cast<const char*>(&n), 4);
    // rec is zeroed once. Only bytes 12 to 47 (the three corners) are overwritten for each
    // triangle, so the normal and the two attribute bytes stay zero.
    std::vector<char> rec(50, 0);
    for (int t = 0; t < a.nTri(); ++t) {
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < 3; ++c) {
                const float v = static_cast<float>(a.xyz[3 * a.corners[3 * t + j] + c]);
                // Corner j, coordinate c sits after the 12-byte normal. For example, j=2 and c=1
                // lands at 12+24+4 = 40.
                std::memcpy(rec.data() + 12 + 12 * j + 4 * c, &v, 4);
            }
        out.write(rec.data(), 50);
    }
    // The result is the stream state after every write; main does not look at it.
    return static_cast<bool>(out);
}

// The median of the values that are not negative (-1 when there are none).
double median(std::vector<double> v) {
    // Negative values are the failed runs. {0.5, -1, 0.3, 0.4} keeps {0.3, 0.4, 0.5} and gives
    // 0.4, and an even count such as {0.3, 0.4} gives 0.35.
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

struct Row {
    std::string what;                   // "arrays", "PLY", ...
    std::map<std::string, Sample> med;  // per library: the medians
};

// Each field gets its own median, so one Sample's build, heap and faces may come from different
// runs.
Sample medianOf(const std::vector<Sample>& runs) {
    std::vector<double> b, r, h, m, f;
    for (const Sample& s : runs) {
        b.push_back(s.build);
        r.push_back(s.release);
        h.push_back(s.heap);
        m.push_back(s.resident);
        f.push_back(s.faces);
    }
    Sample s;
    s.build = median(b);
    s.release = median(r);
    s.heap = median(h);
    s.resident = median(m);
    s.faces = median(f);
    return s;
}

// The width of 22 matches the library header columns. For example, 0.5 s on 1,310,720 triangles
// prints "500 ms 381 ns/tri".
void printCell(const Sample& s, double nTri) {
    if (s.build < 0)
        std::printf(" %22s |", "-");
    else
        std::printf(" %7.0f ms %5.0f ns/tri |", s.build * 1e3, s.build * 1e9 / nTri);
}

}  // namespace

int main(int argc, char** argv) {
    std::string sizes = "20k,1.3M,2M,5M";
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            sizes = argv[i] + 8;
        } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            // A value that is not a number reads as 0, and max makes it 1.
            runs = std::max(1, std::atoi(argv[i] + 7));
        } else if (std::strcmp(argv[i], "--smoke") == 0) {
            sizes = "20k";
            runs = 1;
        } else {
            std::fprintf(stderr,
                         "usage: build_bench [--sizes=20k,1.3M,2M,5M] [--runs=N] [--smoke]\n");
            return 1;
        }
    }
    struct Def {
        const char* key;
        const char* name;
        std::function<MeshArrays()> make;
    };
    const Def defs[] = {
        {"20k", "icosphere-5", [] { return ostrel_examples::icosphere(5); }},
        {"1.3M", "icosphere-8", [] { return ostrel_examples::icosphere(8); }},
        {"2M", "wavy-1000x1000", [] { return ostrel_examples::wavyGrid(1000, 1000); }},
        {"5M", "wavy-1581x1581", [] { return ostrel_examples::wavyGrid(1581, 1581); }},
    };
    std::vector<std::string> libs = {"ostrel"};
#ifdef OSTREL_BENCH_CGAL
    libs.push_back("CGAL");
#endif
#ifdef OSTREL_BENCH_OPENMESH
    libs.push_back("OpenMesh");
#endif
    // A directory named after the process id keeps two runs at once from overwriting each other's
    // files.
    const std::string dir = "/tmp/ostrel_build_bench_" + std::to_string(getpid());
    if (std::system(("mkdir -p " + dir).c_str()) != 0) return 1;

    for (const Def& d : defs) {
        // Wrapping both the list and the key in commas matches whole items only, so key "2M" is
        // not found in a list "12M".
        if (("," + sizes + ",").find(std::string(",") + d.key + ",") == std::string::npos) continue;
        const MeshArrays a = d.make();
        const double nTri = a.nTri();
        const std::string stem = dir + "/" + d.name;
        // The files, written by a process of their own so that this one's heap stays small.
        inChild([&] {
            Ostrel::tri_mesh m;
            m.importFromArrays(a.nNode(), a.xyz.data(), a.nTri(), a.corners.data());
            m.exportToFile((stem + ".ply").c_str(), false);
            m.exportToFile((stem + ".off").c_str(), false);
            return Sample();
        });
        // The STL is written straight from the arrays in this process.
        writeStl(a, stem + ".stl");

        const char* whats[] = {"arrays", "PLY", "STL", "OFF"};
        std::vector<Row> rows;
        for (const char* what : whats) {
            Row row;
            row.what = what;
            // "arrays" maps to the .off name as well, but that path is unused because arrays is
            // true for that row.
            const std::string file = stem + "." +
                                     (what[0] == 'P'   ? "ply"
                                      : what[0] == 'S' ? "stl"
                                                       : "off");
            const bool arrays = row.what == "arrays";
            std::map<std::string, std::vector<Sample>> all;
            for (int r = 0; r < runs; ++r) {  // interleaved, so that a busy moment hits all
                // The forked child sees the parent's a and file through the references, so the
                // arrays need not be passed or copied.
                all["ostrel"].push_back(
                    inChild([&] { return arrays ? ostrelArrays(a) : ostrelFile(file); }));
#ifdef OSTREL_BENCH_CGAL
                all["CGAL"].push_back(
                    inChild([&] { return arrays ? cgalArrays(a) : cgalFile(file); }));
#endif
#ifdef OSTREL_BENCH_OPENMESH
                all["OpenMesh"].push_back(
                    inChild([&] { return arrays ? openMeshArrays(a) : openMeshFile(file); }));
#endif
            }
            // row.med gets exactly one entry per library in libs, since each run adds a sample for
            // every compiled library; the .at calls below rely on that.
            for (const auto& kv : all) row.med[kv.first] = medianOf(kv.second);
            rows.push_back(row);
        }

        std::printf(
            "\n%s: %d triangles, %d nodes (medians of %d runs, CPU time of the building "
            "thread)\n",
            d.name, a.nTri(), a.nNode(), runs);
        std::printf("| %-6s |", "build");
        for (const std::string& l : libs) std::printf(" %22s |", l.c_str());
        std::printf(" ratio (faster peer / ostrel) |\n");
        for (const Row& row : rows) {
            std::printf("| %-6s |", row.what.c_str());
            // best is the lowest positive median among the peers. If CGAL takes 300 ms, OpenMesh
            // 450 ms and ostrel 200 ms, the ratio prints 1.50, so a value above 1 means ostrel was
            // faster.
            double best = -1;
            for (const std::string& l : libs) {
                const Sample& s = row.med.at(l);
                printCell(s, nTri);
                if (l != "ostrel" && s.build > 0 && (best < 0 || s.build < best)) best = s.build;
                // The median face count is compared with nTri. It is printed only when it differs,
                // and a -1 (failed everywhere) is not reported.
                if (s.faces >= 0 && s.faces != nTri)
                    std::printf(" (%s built %.0f faces)", l.c_str(), s.faces);
            }
            const double ours = row.med.at("ostrel").build;
            if (best > 0 && ours > 0)
                std::printf(" %28.2f |\n", best / ours);
            else
                std::printf(" %28s |\n", "-");
        }
        // rows[0] is the "arrays" row because whats starts with it. The memory and release lines
        // come only from that row.
        const Row& arr = rows[0];
        std::printf("memory after building from arrays, bytes/tri (heap in use; resident):");
        for (const std::string& l : libs)
            std::printf("  %s %.0f; %.0f", l.c_str(), arr.med.at(l).heap / nTri,
                        arr.med.at(l).resident / nTri);
        std::printf("\nrelease (ostrel: freeMemory; peers: destructor):");
        for (const std::string& l : libs)
            std::printf("  %s %.1f ms", l.c_str(), arr.med.at(l).release * 1e3);
        std::printf("\n");
        // Each size's files are removed before the next size is built, so at most one size's three
        // files are on disk at a time.
        for (const char* ext : {".ply", ".stl", ".off"}) std::remove((stem + ext).c_str());
    }
    // Under POSIX, remove on a directory works like rmdir and succeeds only once the directory is
    // empty.
    std::remove(dir.c_str());
#ifndef OSTREL_BENCH_CGAL
    std::printf("(built without CGAL: its column is left out)\n");
#endif
#ifndef OSTREL_BENCH_OPENMESH
    std::printf("(built without OpenMesh: its column is left out)\n");
#endif
    return 0;
}
