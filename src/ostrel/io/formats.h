// The mesh file formats: the choice of a format by content and extension, and each format's
// reader (text or bytes to arrays) and writer (arrays to bytes). The sources are one per
// format: tri.cpp, off.cpp, obj.cpp, stl.cpp, ply.cpp; choose.cpp holds the choice and the two
// entry points that read and write any format. Private to the library; never installed.
#ifndef OSTREL_IO_FORMATS_H
#define OSTREL_IO_FORMATS_H

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "ostrel/io/arrays.h"
#include "ostrel/io/text.h"
#include "ostrel/trimesh_error.h"

namespace Ostrel {
namespace io {

/// The formats; the tri format in its three forms (plain, by id, by id with material).
enum class Format { UNKNOWN, TRI, TRI_BY_ID, TRI_BY_ID_MAT, OFF, OBJ, STL, STL_TEXT, PLY };

/// The format a file name's extension names, in any letter case: .tri (TRI), .off, .obj, .stl
/// (STL, binary when written), .stla (STL_TEXT), .ply; UNKNOWN otherwise.
Format byExtension(const char* fname);
/// The format of a file's content, when the content tells it (PLY's first line, a binary STL
/// size, an OFF keyword, a text STL's "solid"); otherwise that of the extension.
Format chooseFormat(const char* fname, std::string_view data);

/// Reads `data` in format `f` into `a`; the fault names the first problem (for the text
/// formats tri, OFF and OBJ, text in UTF-16 is named as such). Exhausted memory throws
/// std::bad_alloc.
Fault readFormat(Format f, std::string_view data, MeshArrays& a);

/// Reads a file into `mesh` with the reader of `f` (UNKNOWN: chooseFormat), reading it once:
/// 0, or an error code after one line to the message sink, the mesh then unchanged; a file
/// without triangles is ERR_EMPTY unless `acceptEmpty`. A UTF-8 byte-order mark before text is
/// skipped. `who` names the caller in the message for a null name. Verbose: the summary on
/// success, and the flaws of the mesh report when it has any. `progress` hears the bytes
/// parsed, and (size, size) once the mesh is built.
int importFile(tri_mesh& mesh, const char* who, const char* fname, bool verbose, Format f,
               const tri_progress& progress = nullptr, bool acceptEmpty = false);

/// The export every writer shares: the mesh's arrays (ERR_FORMAT for a triangle without its
/// corners in its node array), `content(a, out)` of them, a Fault that writes the file's bytes
/// to `out` or refuses the export, and the file written whole (ERR_OPEN when it cannot be;
/// ERR_MEMORY when memory runs out): 0, or the code after one line to the message sink, no file
/// created or changed then.
template <class Content>
int exportMesh(const tri_mesh& mesh, const char* fname, Content content) {
    Written w = Written::OK;
    try {
        MeshArrays a;
        BadCorner bad;
        if (!meshArrays(mesh, a, bad)) {
            report(fname, badCornerText(bad));
            return ERR_FORMAT;
        }
        std::string out;
        const Fault f = content(a, out);
        if (f.code != 0) {
            report(fname, f);
            return f.code;
        }
        w = writeWholeFile(fname, out);
    } catch (const std::bad_alloc&) {
        report(fname, "out of memory for writing the mesh");
        return ERR_MEMORY;
    }
    if (w != Written::OK) {
        report(fname, "cannot write the file");
        return ERR_OPEN;
    }
    return 0;
}

// ---- each format's reader and writer ------------------------------------------------------

/// True for the OFF header keywords this library reads: OFF with the optional prefixes ST
/// (texture), C (colour), N (normal), in this order. The format choice and the OFF reader use
/// this one rule.
bool isOffKeyword(std::string_view w);

/// Tri files in the form `form`: TRI plain, TRI_BY_ID by id, TRI_BY_ID_MAT by id with
/// material (the flags); no other format.
Fault readTri(std::string_view text, Format form, MeshArrays& a);
std::string triText(const MeshArrays& a, Format form);
Fault readOff(std::string_view text, MeshArrays& a);
std::string offText(const MeshArrays& a);
Fault readObj(std::string_view text, MeshArrays& a);
std::string objText(const MeshArrays& a);
/// STL, binary or text (told by the content); corners are welded by exact position.
Fault readStl(std::string_view data, MeshArrays& a);
/// Whether `data` is binary STL by its size alone: 84 + 50 n bytes for the count n at byte 80.
bool isBinaryStlSize(std::string_view data);
/// A fault ERR_COUNT when the first 84 bytes `head` of a binary STL of `size` bytes (a size of
/// 84 + 50 n for the count n at byte 80) count more than MAX_COUNT facets; none otherwise. Told
/// from the header alone, so that such a file is refused before it is read.
Fault stlCountFault(std::string_view head, std::uint64_t size);
/// Binary STL stores floats: a fault ERR_VALUE for a coordinate beyond their range.
Fault stlFits(const MeshArrays& a);
std::string stlBinary(const MeshArrays& a);
std::string stlText(const MeshArrays& a);
Fault readPly(std::string_view data, MeshArrays& a);
std::string plyBinary(const MeshArrays& a);

}  // namespace io
}  // namespace Ostrel

#endif
