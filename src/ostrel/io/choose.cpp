// The choice of a file's format (its content first, then its extension) and the two entry points
// that read and write any format. Every import reads its file once, lets the format's reader
// turn it into arrays, and hands them to the one build path; the mesh is only touched on
// success.
#include <cassert>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>

#include "ostrel/detail/message.h"
#include "ostrel/io/formats.h"
#include "ostrel/trimesh_report.h"

namespace Ostrel {
namespace io {

namespace {

// The first word of the data after blanks and '#' comments.
std::string_view firstWord(std::string_view data) {
    std::size_t i = 0;
    while (i < data.size()) {
        if (isBlank(data[i]) || data[i] == '\n') {
            ++i;
        } else if (data[i] == '#') {
            while (i < data.size() && data[i] != '\n') ++i;
        } else {
            break;
        }
    }
    std::size_t j = i;
    while (j < data.size() && !isBlank(data[j]) && data[j] != '\n' && data[j] != '#') ++j;
    return data.substr(i, j - i);
}

// The text or bytes a writer makes of the arrays. Every format but UNKNOWN has a writer (the
// switch names each, so that a new format cannot go without one); exportToFile refuses
// UNKNOWN before it asks.
std::string written(Format f, const MeshArrays& a) {
    switch (f) {
    case Format::TRI:
    case Format::TRI_BY_ID:
    case Format::TRI_BY_ID_MAT: return triText(a, f);
    case Format::OFF: return offText(a);
    case Format::OBJ: return objText(a);
    case Format::STL: return stlBinary(a);
    case Format::STL_TEXT: return stlText(a);
    case Format::PLY: return plyBinary(a);
    case Format::UNKNOWN: break;
    }
    assert(!"written: no writer for an unknown format");
    return std::string();
}

// Text saved as UTF-8 may start with the byte-order mark EF BB BF, which no reader expects:
// the data after it, unless the whole is a binary STL by its size (whose 80-byte header may
// start with any bytes).
std::string_view withoutUtf8Mark(std::string_view data) {
    if (data.substr(0, 3) != "\xEF\xBB\xBF" || isBinaryStlSize(data)) return data;
    return data.substr(3);
}

// Text saved as UTF-16 starts with a byte order mark, FE FF or FF FE, and has a NUL byte in
// every other place: no text reader could make sense of it, so it is named for what it is.
bool isUtf16(std::string_view data) {
    return data.substr(0, 2) == "\xFE\xFF" || data.substr(0, 2) == "\xFF\xFE";
}

}  // namespace

Format byExtension(const char* fname) {
    std::string ext = std::filesystem::path(fname).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".tri") return Format::TRI;
    if (ext == ".off") return Format::OFF;
    if (ext == ".obj") return Format::OBJ;
    if (ext == ".stl") return Format::STL;
    if (ext == ".stla") return Format::STL_TEXT;
    if (ext == ".ply") return Format::PLY;
    return Format::UNKNOWN;
}

// Signatures a file carries decide first, the strongest first: PLY's first line; a size of
// exactly 84 + 50 n bytes for the count n a binary STL holds at byte 80 (text cannot match it
// below gigabytes); an OFF keyword the OFF reader accepts; a text STL's "solid". Then the
// extension.
Format chooseFormat(const char* fname, std::string_view data) {
    if (data.substr(0, 4) == "ply\n" || data.substr(0, 5) == "ply\r\n") return Format::PLY;
    if (isBinaryStlSize(data)) return Format::STL;
    const std::string_view word = firstWord(data);
    if (isOffKeyword(word)) return Format::OFF;
    if (equalsNoCase(word, "solid")) return Format::STL;
    return byExtension(fname);
}

Fault readFormat(Format f, std::string_view data, MeshArrays& a) {
    if (f != Format::STL && f != Format::STL_TEXT && f != Format::PLY && isUtf16(data))
        return fault(ERR_SYNTAX, lineRef(1),
                     "UTF-16 text (a byte order mark at the start); the file must be ASCII or "
                     "UTF-8");
    switch (f) {
    case Format::TRI:
    case Format::TRI_BY_ID:
    case Format::TRI_BY_ID_MAT: return readTri(data, f, a);
    case Format::OFF: return readOff(data, a);
    case Format::OBJ: return readObj(data, a);
    case Format::STL:
    case Format::STL_TEXT: return readStl(data, a);
    case Format::PLY: return readPly(data, a);
    case Format::UNKNOWN: break;
    }
    return fault(ERR_FORMAT, "", "cannot tell the format (known: .tri, .off, .obj, .stl, .ply)");
}

// A binary STL tells its facet count in its first 84 bytes, and its size follows from it: a
// count above the limit is refused from those bytes, before gigabytes are read for nothing.
// A file that PLY's first line claims stays PLY, as chooseFormat decides.
Fault checkBeforeReading(const char* fname, Format f) {
    if (f != Format::UNKNOWN && f != Format::STL) return Fault{};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fname, ec)) return Fault{};
    const std::uintmax_t size = std::filesystem::file_size(fname, ec);
    char head[84];
    std::ifstream in(fname, std::ios::binary);
    if (ec || !in.read(head, sizeof head)) return Fault{};
    const std::string_view h(head, sizeof head);
    if (f == Format::UNKNOWN && (h.substr(0, 4) == "ply\n" || h.substr(0, 5) == "ply\r\n"))
        return Fault{};
    return stlCountFault(h, size);
}

int importFile(tri_mesh& mesh, const char* who, const char* fname, bool verbose, Format f,
               const tri_progress& progress, bool acceptEmpty) {
    if (fname == nullptr) {
        detail::message(who, ": no file name");
        return ERR_OPEN;
    }
    MeshArrays a;
    try {
        std::string data;
        Fault bad = checkBeforeReading(fname, f);
        if (bad.code == 0) bad = readWholeFile(fname, data);
        Progress told(progress, data.size());
        a.progress = &told;
        const std::string_view text = withoutUtf8Mark(data);
        if (bad.code == 0)
            bad = readFormat(f == Format::UNKNOWN ? chooseFormat(fname, text) : f, text, a);
        if (bad.code == 0 && a.triCount() == 0 && !acceptEmpty)
            bad = fault(ERR_EMPTY, "",
                        "no triangles: the file holds no mesh (importNodesFromFile reads its "
                        "points)");
        if (bad.code != 0) {
            report(fname, bad);
            return bad.code;
        }
        std::string().swap(data);  // the text is read: let it go before the mesh is built
        Access::build(mesh, a);
        told.done();
    } catch (const std::bad_alloc&) {
        report(fname, "out of memory");
        return ERR_MEMORY;
    }
    if (verbose) {
        mesh.printSummary(std::cout);
        if (a.dropped > 0)
            std::cout << a.dropped << " facets without area (corners at one position) left out\n";
        const tri_mesh_report r = reportMesh(mesh);
        if (!r.clean()) printMeshReport(r, std::cout, true);
    }
    return 0;
}

}  // namespace io

int tri_mesh::importFromFile(const char* fname, bool verbose, const tri_progress& progress) {
    return io::importFile(*this, "importFromFile", fname, verbose, io::Format::UNKNOWN, progress);
}

int tri_mesh::importNodesFromFile(const char* fname, bool verbose, const tri_progress& progress) {
    return io::importFile(*this, "importNodesFromFile", fname, verbose, io::Format::UNKNOWN,
                          progress, true);
}

int tri_mesh::exportToFile(const char* fname, bool verbose) const {
    if (fname == nullptr) {
        detail::message("exportToFile: no file name");
        return ERR_OPEN;
    }
    io::Format format = io::Format::UNKNOWN;
    try {
        format = io::byExtension(fname);
    } catch (const std::bad_alloc&) {
        io::report(fname, "out of memory for writing the mesh");
        return ERR_MEMORY;
    }
    if (format == io::Format::UNKNOWN) {
        io::report(fname,
                   "cannot tell the format to write (known: .tri, .off, .obj, .ply, "
                   ".stl, .stla)");
        return ERR_FORMAT;
    }
    const int code =
        io::exportMesh(*this, fname, [format](const io::MeshArrays& a, std::string& out) {
            if (format == io::Format::STL) {
                const io::Fault f = io::stlFits(a);
                if (f.code != 0) return f;
            }
            out = io::written(format, a);
            return io::Fault{};
        });
    if (code != 0) return code;
    if (verbose) printSummary(std::cout);
    return 0;
}

}  // namespace Ostrel
