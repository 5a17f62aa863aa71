// What the file tests share: temporary files, the content of a mesh in array order, the
// fixtures of the data folder, byte builders for binary files, and the two runners of tables
// of refused files (each row: the code, the one line on standard error, the mesh as it was).
#ifndef OSTREL_TESTS_IO_FILES_H
#define OSTREL_TESTS_IO_FILES_H

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../mesh_check.h"
#include "../test_meshes.h"

namespace ostrel_test {

const std::string DATA = std::string(OSTREL_TEST_DATA) + "/formats/";

// A path in the shared temporary folder; the name carries the test's own prefix.
inline std::string tempPath(const std::string& name) {
    return testing::TempDir() + "ostrel_io_" + name;
}

inline std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file in a folder of this test's own (tests run in parallel processes), removed at the end.
class TempFile {
public:
    // A name for a file not made yet.
    explicit TempFile(const std::string& name) {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(testing::TempDir()) /
               (std::string("ostrel_formats_") + info->test_suite_name() + "_" + info->name() +
                "_" + std::to_string(static_cast<long>(getpid())));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / name).string();
    }
    // A file holding `bytes`.
    TempFile(const std::string& name, const std::string& bytes) : TempFile(name) {
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        std::filesystem::remove(dir_, ec);  // only once empty
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::filesystem::path dir_;
    std::string path_;
};

inline bool sameBits(Real a, Real b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What a mesh holds, in array order: positions, corners as node indices, flags.
struct Content {
    std::vector<std::array<Real, 3>> nodes;
    std::vector<std::array<int, 3>> tris;
    std::vector<int> flags;
};

inline Content contentOf(const tri_mesh& m) {
    Content c;
    for (int k = 0; k < m.getnNode(); ++k) {
        const tri_node* n = m.getNodePtr(k);
        c.nodes.push_back({n->getx(), n->gety(), n->getz()});
    }
    for (int t = 0; t < m.getnTri(); ++t) {
        const tri_face* f = m.getTriPtr(t);
        std::array<int, 3> tri{};
        for (int j = 0; j < 3; ++j) tri[j] = static_cast<int>(indexIn(m, f->getNode(j)));
        c.tris.push_back(tri);
        c.flags.push_back(f->getFlag());
    }
    return c;
}

// Positions compared bit for bit, so that -0 and 0 or two NaNs are told apart.
inline void expectSameBits(const std::vector<std::array<Real, 3>>& a,
                           const std::vector<std::array<Real, 3>>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        EXPECT_EQ(0, std::memcmp(a[k].data(), b[k].data(), sizeof a[k])) << "node " << k;
}

// The content, and the mesh's consistency.
inline void expectContent(const tri_mesh& m, const Content& want) {
    const Content got = contentOf(m);
    expectSameBits(got.nodes, want.nodes);
    EXPECT_EQ(got.tris, want.tris);
    EXPECT_EQ(got.flags, want.flags);
    expectConsistent(m);
}

// The cube of the data folder: node k at x by bit 0, y by bit 1, z by bit 2; six outward quads
// split into fans (a, b, c), (a, c, d).
inline Content cube() {
    Content c;
    for (int k = 0; k < 8; ++k)
        c.nodes.push_back({k & 1 ? 1.5 : -0.25, k & 2 ? 2.0 : 0.0, k & 4 ? 0.75 : -1.0});
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        c.tris.push_back({q[0], q[1], q[2]});
        c.tris.push_back({q[0], q[2], q[3]});
    }
    c.flags.assign(12, 0);
    return c;
}

// The tetrahedron of the STL files, corners welded and numbered in order of first appearance.
inline Content tetra() {
    return {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
            {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {2, 1, 3}},
            {0, 0, 0, 0}};
}

inline std::string le32(std::uint32_t v) {
    std::string s;
    for (int k = 0; k < 4; ++k) s += static_cast<char>(v >> (8 * k) & 0xff);
    return s;
}

inline std::string floats(std::initializer_list<float> vs) {
    std::string s;
    for (float v : vs) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        s += le32(bits);
    }
    return s;
}

// Binary STL bytes: the 80-byte header (padded with blanks), a count and the facets' corners.
inline std::string binaryStl(const std::string& header,
                             const std::vector<std::array<float, 9>>& facets, std::uint32_t count) {
    std::string s = header;
    s.resize(80, ' ');
    s += le32(count);
    for (const auto& f : facets) {
        s.append(12, '\0');  // normal
        for (float v : f) s += floats({v});
        s.append(2, '\0');  // attribute
    }
    return s;
}
inline std::string binaryStl(const std::string& header,
                             const std::vector<std::array<float, 9>>& facets) {
    return binaryStl(header, facets, static_cast<std::uint32_t>(facets.size()));
}

inline std::string plyHead(const char* format, const char* vertex, const char* face) {
    return std::string("ply\nformat ") + format + " 1.0\nelement vertex " + vertex +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face " + face +
           "\nproperty list uchar int vertex_indices\nend_header\n";
}

// A file importFromFile refuses.
struct Bad {
    const char* name;   // file name in the test's folder; its extension picks the reader
    std::string bytes;  // content
    int code;           // expected return
    const char* where;  // the expected line after the file name, e.g. ":3: ..."
};

inline void expectRefusedByImport(const std::vector<Bad>& rows) {
    for (const Bad& row : rows) {
        SCOPED_TRACE(row.name);
        TempFile f(row.name, row.bytes);
        tri_mesh m;
        buildMesh(m, twoTriangles());
        const tri_node* nodes = m.getNodePtr(0);
        CerrCapture err;
        EXPECT_EQ(row.code, m.importFromFile(f.path(), false));
        EXPECT_EQ(std::string(f.path()) + row.where + "\n", err.text());
        EXPECT_EQ(nodes, m.getNodePtr(0));
        EXPECT_EQ(4, m.getnNode());
        EXPECT_EQ(2, m.getnTri());
        EXPECT_EQ(5, m.getnEdge());
    }
}

// A file importFromFile accepts, and the mesh it gives. A file of points without triangles is
// refused by importFromFile (ERR_EMPTY, one line) and read by importNodesFromFile.
struct Accepted {
    const char* name;  // file name in the test's folder; its extension picks the reader
    std::string text;
    Content want;
};

inline void expectAccepted(const std::vector<Accepted>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFile f(row.name, row.text);
        tri_mesh m;
        if (row.want.tris.empty()) {
            CerrCapture err;
            EXPECT_EQ(Ostrel::ERR_EMPTY, m.importFromFile(f.path(), false));
            EXPECT_EQ(err.text(), std::string(f.path()) +
                                      ": no triangles: the file holds no mesh "
                                      "(importNodesFromFile reads its points)\n");
            ASSERT_EQ(0, m.importNodesFromFile(f.path(), false));
        } else {
            ASSERT_EQ(0, m.importFromFile(f.path(), false));
        }
        expectContent(m, row.want);
    }
}

// Prefixes of a valid binary file of the data folder are refused with an error code and one
// line, never read past their end (the sanitizers watch the reads): every cut in the first
// bytes and around the end of the header, then every seventh, and each of the last twenty
// (writing files is slow here).
inline void expectEveryCutRefused(const char* file) {
    SCOPED_TRACE(file);
    std::ifstream in(DATA + file, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 100u);
    const std::size_t header =
        whole.find("end_header\n") == std::string::npos ? 84 : whole.find("end_header\n") + 11;
    TempFile f(std::string("cut_") + file);
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const bool near = n < 6 || (n + 3 >= header && n <= header + 3) || n + 20 >= whole.size();
        if (!near && n % 7 != 0) continue;
        std::ofstream(f.path(), std::ios::binary | std::ios::trunc) << whole.substr(0, n);
        tri_mesh m;
        CerrCapture err;
        EXPECT_LT(m.importFromFile(f.path(), false), 0) << file << " cut at " << n;
        const std::string text = err.text();
        EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
    }
}

// The readers of one format each.
enum Reader { PLAIN, BY_ID, BY_ID_MAT, OFF };

inline int importWith(tri_mesh& m, Reader r, const std::string& path, bool verbose = false) {
    switch (r) {
    case PLAIN: return m.importFromTriFile(path.c_str(), verbose);
    case BY_ID: return m.importFromTriFileById(path.c_str(), verbose);
    case BY_ID_MAT: return m.importFromTriFileByIdMat(path.c_str(), verbose);
    case OFF: return m.importFromOffFile(path.c_str(), verbose);
    }
    return 0;
}

// A file one reader refuses.
struct Malformed {
    const char* what;
    Reader reader;
    std::string content;
    int code;
    std::string message;  // after "<file>"
};

inline void expectRefusedByReader(const std::vector<Malformed>& rows, const std::string& prefix) {
    int i = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = writeFile(prefix + std::to_string(i++), row.content);
        tri_mesh m;
        buildMesh(m, octahedron());
        const std::string before = describe(m);
        CerrCapture err;
        EXPECT_EQ(importWith(m, row.reader, path), row.code);
        EXPECT_EQ(err.text(), path + row.message + "\n");
        EXPECT_EQ(describe(m), before);
    }
}

}  // namespace ostrel_test

#endif
