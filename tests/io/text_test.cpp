// The text every reader shares: whole-file reading (missing files, folders, devices, no name),
// one rule for numbers out of range, and the quoting of tokens in messages.
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
