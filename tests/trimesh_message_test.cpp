// The message sink: every diagnostic line of the library reaches the calling thread's sink,
// whole and without its end of line, and none reaches std::cerr while a sink is set.
#include "ostrel/trimesh_message.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_mesh.h"
#include "test_meshes.h"

namespace {

using Ostrel::tri_mesh;
using Ostrel::tri_message_scope;
using ostrel_test::CerrCapture;

std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A refused call of each kind sends exactly its line to the sink, and nothing to std::cerr.
TEST(MessageSink, ReceivesEveryRefusalAndStandardErrorNone) {
    const std::string missing = testing::TempDir() + "no_such_mesh.off";
    const std::string bad =
        writeFile("message_bad.off", "OFF\n3 1 0\n0 0 0\n1 0 0\nx 1 0\n3 0 1 2\n");
    const std::string obj = writeFile("message_bad.obj", "v 0 0 0\nv 1 0 0\nf 1 2 4\n");
    const std::string ply =
        writeFile("message_bad.ply", "ply\nformat ascii 1.0\nelement vertex -1\nend_header\n");
    const std::string stl = writeFile("message_bad.stl", "solid s\nfacet normal 0 0 1\n");
    const std::string written = testing::TempDir() + "message_out.tri";
    const double xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const int corners[3] = {0, 1, 2};
    const int outside[3] = {0, 1, 3};
    tri_mesh triangle;
    ASSERT_EQ(Ostrel::ERR_NONE, triangle.importFromArrays(3, xyz, 1, corners));
    const struct {
        const char* what;
        std::function<void()> call;
        std::string line;
    } rows[] = {
        {"negative count", [&] { tri_mesh().importFromArrays(-1, xyz, 0, nullptr); },
         "importFromArrays: negative count (-1 nodes, 0 triangles)"},
        {"corner out of range", [&] { tri_mesh().importFromArrays(3, xyz, 1, outside); },
         "importFromArrays: triangle 0: corner 2 is node 3, outside 0..2"},
        {"missing file", [&] { tri_mesh().importFromFile(missing.c_str(), false); },
         missing + ": cannot open: no such file"},
        {"no file name", [&] { tri_mesh().importFromFile(nullptr, false); },
         "importFromFile: no file name"},
        {"syntax error", [&] { tri_mesh().importFromOffFile(bad.c_str(), false); },
         bad + ":5: coordinate 'x' is not a number"},
        {"OBJ", [&] { tri_mesh().importFromFile(obj.c_str(), false); },
         obj + ":3: vertex index 4 out of range (2 vertices so far)"},
        {"PLY", [&] { tri_mesh().importFromFile(ply.c_str(), false); },
         ply + ":3: element count -1 out of range"},
        {"STL", [&] { tri_mesh().importFromFile(stl.c_str(), false); },
         stl + ":2: the file ends inside a solid"},
        {"bad tri mode", [&] { triangle.exportToTriFile(written.c_str(), 3, false); },
         written +
             ": unknown tri mode 3 (0 plain, 1 by id, 2 by id with material); nothing written"},
        {"no export name", [&] { triangle.exportToFile(nullptr, false); },
         "exportToFile: no file name"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> lines;
        CerrCapture err;
        {
            tri_message_scope scope([&](const std::string& line) { lines.push_back(line); });
            row.call();
        }
        EXPECT_EQ(lines, std::vector<std::string>{row.line});
        EXPECT_EQ(err.text(), "");
    }
}

// Without a sink (and after a scope ends) the line goes to std::cerr with its end of line; a
// line longer than any fixed buffer arrives whole.
TEST(MessageSink, DefaultWritesTheLineOnStandardError) {
    const std::string missing = testing::TempDir() + std::string(600, 'm') + ".obj";
    std::vector<std::string> lines;
    {
        tri_message_scope scope([&](const std::string& line) { lines.push_back(line); });
        tri_mesh().importFromFile(missing.c_str(), false);
    }
    EXPECT_EQ(lines, std::vector<std::string>{missing + ": cannot open: no such file"});
    CerrCapture err;
    tri_mesh().importFromFile(missing.c_str(), false);
    EXPECT_EQ(err.text(), missing + ": cannot open: no such file\n");
}

// A sink belongs to the thread that set it: another thread's lines go to that thread's own
// sink; scopes nest and give back the sink they found; setMessageSink returns the previous one.
TEST(MessageSink, IsPerThreadAndNests) {
    std::vector<std::string> mine, inner, theirs;
    tri_message_scope outer([&](const std::string& line) { mine.push_back(line); });
    std::thread other([&] {
        tri_message_scope scope([&](const std::string& line) { theirs.push_back(line); });
        tri_mesh().importFromFile(nullptr, false);
    });
    other.join();
    {
        tri_message_scope nested([&](const std::string& line) { inner.push_back(line); });
        tri_mesh().exportToFile(nullptr, false);
    }
    tri_mesh().importFromArrays(-2, nullptr, 0, nullptr);
    EXPECT_EQ(theirs, std::vector<std::string>{"importFromFile: no file name"});
    EXPECT_EQ(inner, std::vector<std::string>{"exportToFile: no file name"});
    EXPECT_EQ(mine,
              std::vector<std::string>{"importFromArrays: negative count (-2 nodes, 0 triangles)"});

    Ostrel::tri_message_sink silent = [](const std::string&) {};
    Ostrel::tri_message_sink previous = Ostrel::setMessageSink(silent);
    ASSERT_TRUE(previous);  // the outer scope's sink
    CerrCapture err;
    tri_mesh().importFromFile(nullptr, false);
    EXPECT_FALSE(Ostrel::setMessageSink(previous) == nullptr);
    EXPECT_EQ(err.text(), "");
}

// An exception thrown by a sink is dropped: the call returns its code as it would have.
TEST(MessageSink, AThrowingSinkDoesNotChangeTheCall) {
    tri_message_scope scope([](const std::string&) { throw std::runtime_error("sink failed"); });
    tri_mesh m;
    EXPECT_EQ(Ostrel::ERR_COUNT, m.importFromArrays(-1, nullptr, 0, nullptr));
    EXPECT_EQ(Ostrel::ERR_OPEN, m.importFromFile(nullptr, false));
}

}  // namespace
