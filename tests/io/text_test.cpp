// The text every reader shares: whole-file reading (missing files, folders, devices, no name),
// one rule for numbers out of range, and the quoting of tokens in messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "io_files.h"

namespace {

using namespace ostrel_test;

TEST(TextFiles, MissingFilesAndNames) {
    const std::string missing = tempPath("does_not_exist.tri");
    const std::string dir = testing::TempDir();
    const struct {
        const char* what;
        Reader reader;
        const char* file;
        std::string message;
    } rows[] = {
        {"missing file", PLAIN, missing.c_str(), missing + ": cannot open: no such file\n"},
        {"a directory", OFF, dir.c_str(), dir + ": cannot open: not a regular file\n"},
        {"a device", BY_ID, "/dev/zero", "/dev/zero: cannot open: not a regular file\n"},
        {"no name", BY_ID_MAT, nullptr, "importFromTriFileByIdMat: no file name\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tri_mesh m;
        buildMesh(m, twoTriangles());
        const std::string before = describe(m);
        CerrCapture err;
        const int code = row.reader == PLAIN   ? m.importFromTriFile(row.file, true)
                         : row.reader == OFF   ? m.importFromOffFile(row.file, true)
                         : row.reader == BY_ID ? m.importFromTriFileById(row.file, true)
                                               : m.importFromTriFileByIdMat(row.file, true);
        EXPECT_EQ(code, ERR_OPEN);
        EXPECT_EQ(err.text(), row.message);
        EXPECT_EQ(describe(m), before);
    }
}

TEST(TextFiles, MissingFilesAndFoldersAreRefusedByImportFromFile) {
    TempFile f("folder.obj");
    std::filesystem::create_directories(f.path());
    tri_mesh m;
    {
        CerrCapture err;
        EXPECT_EQ(ERR_OPEN, m.importFromFile(f.path(), false));
        EXPECT_EQ(std::string(f.path()) + ": cannot open: not a regular file\n", err.text());
    }
    std::filesystem::remove(f.path());
    CerrCapture err;
    EXPECT_EQ(ERR_OPEN, m.importFromFile(f.path(), false));
    EXPECT_EQ(std::string(f.path()) + ": cannot open: no such file\n", err.text());
    EXPECT_EQ(ERR_OPEN, m.importFromFile(nullptr, false));
    EXPECT_EQ(0, m.getnNode());
}

// One rule for numbers in every text format: a value beyond the range of a double is refused
// as not finite, one below it becomes zero of its sign, a lone '+' is allowed, a second sign or
// hexadecimal text is not a number; the exponent may have any number of digits.
TEST(TextFiles, EveryTextReaderReadsNumbersAlike) {
    const Real tiny = std::numeric_limits<Real>::denorm_min();
    const struct {
        const char* token;
        int code;
        Real value;  // the z coordinate read, when the code is 0
    } rows[] = {
        {"1e-400", 0, 0.0},
        {"-0.0001e-322", 0, -0.0},
        {"4.9406564584124654e-324", 0, tiny},
        {"+0.5", 0, 0.5},
        {"1000e306", ERR_VALUE, 0},
        {"-1e99999999999999999999", ERR_VALUE, 0},
        {"inf", ERR_VALUE, 0},
        {"+-1", ERR_SYNTAX, 0},
        {"0x10", ERR_SYNTAX, 0},
    };
    for (const auto& row : rows) {
        const std::string z = row.token;
        const struct {
            const char* name;
            std::string text;
        } files[] = {
            {"n.tri", "3 1\n0 0 " + z + "\n1 0 0\n0 1 0\n0 1 2\n"},
            {"n.off", "OFF\n3 1 0\n0 0 " + z + "\n1 0 0\n0 1 0\n3 0 1 2\n"},
            {"n.obj", "v 0 0 " + z + "\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
            {"n.stl", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 " + z +
                          "\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid s\n"},
            {"n.ply",
             "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\n"
             "property double y\nproperty double z\nend_header\n0 0 " +
                 z + "\n1 0 0\n0 1 0\n"},
        };
        for (const auto& file : files) {
            SCOPED_TRACE(std::string(row.token) + " in " + file.name);
            TempFile f(file.name, file.text);
            tri_mesh m;
            CerrCapture err;
            ASSERT_EQ(row.code, m.importNodesFromFile(f.path(), false)) << err.text();
            if (row.code == 0) {
                // STL welds -0 and +0 into one position, +0.
                const bool stl = std::string(file.name) == "n.stl";
                EXPECT_TRUE(sameBits(m.getNode(0).getz(), stl ? row.value + 0.0 : row.value))
                    << m.getNode(0).getz();
            }
        }
    }
}

}  // namespace
