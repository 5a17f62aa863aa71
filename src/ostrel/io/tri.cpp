// The tri format, reader and writer: a line "nNode nTri", nNode node lines and nTri triangle
// lines; TRI node lines "x y z" and triangles of node indices, TRI_BY_ID node lines
// "id x y z" and triangles of ids, TRI_BY_ID_MAT as by id with triangle lines "a b c mat".
#include <climits>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "ostrel/detail/message.h"
#include "ostrel/detail/node_ids.h"
#include "ostrel/io/formats.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {
namespace io {

namespace {

// Whether the form's node lines carry ids (and its triangle lines name them).
bool byId(Format f) { return f != Format::TRI; }
// Whether the form's triangle lines carry a material.
bool withMaterial(Format f) { return f == Format::TRI_BY_ID_MAT; }

// What the reader keeps between the node and the triangle lines.
struct TriReading {
    // '#' starts a comment anywhere on a line, so the text after it is never parsed.
    TriReading(std::string_view text, Format f) : lines(text, '#'), form(f) {}
    Lines lines;
    Format form;  // TRI, TRI_BY_ID or TRI_BY_ID_MAT
    // These are the counts from the header. They are long long so that values beyond int reach
    // checkCounts as they are rather than wrapping.
    long long n = 0, m = 0;
    long long maxId = 0;         // ids lie in 0 .. maxId, the bound of the per-node lists
    std::vector<int> indexOfId;  // node index of each id, -1 for none (forms by id)
    // The views point into the text and are refilled for each record. At most 8 are stored, while
    // count() gives the real number.
    std::vector<std::string_view> fields;
    // This is the line last read, which is the line the current fault concerns.
    std::string where() const { return lineRef(lines.number()); }
};

Fault readTriHeader(TriReading& r) {
    // Keeping 8 fields is enough to show a wrong count, because count() still reports every field.
    if (!r.lines.nextFields(r.fields, 8))
        return fault(ERR_SYNTAX, r.where(), "the file has no line \"nNode nTri\"");
    if (r.lines.count() != 2)
        return fault(ERR_SYNTAX, r.where(),
                     "expected the line \"nNode nTri\", found " + std::to_string(r.lines.count()) +
                         " fields");
    // Any long long is accepted here. Negative or excessive counts are left to checkCounts, which
    // receives the bytes left and the field count of each node and triangle line (4 or 3).
    Fault f = readInteger(r.lines.number(), r.fields[0], LLONG_MIN, LLONG_MAX, ERR_COUNT,
                          "node count", r.n);
    if (f.code == 0)
        f = readInteger(r.lines.number(), r.fields[1], LLONG_MIN, LLONG_MAX, ERR_COUNT,
                        "triangle count", r.m);
    if (f.code != 0) return f;
    return checkCounts(r.where(), r.lines.remaining(), r.n, byId(r.form) ? 4 : 3, "nodes", r.m,
                       withMaterial(r.form) ? 4 : 3, "triangles");
}

// The next record, line k of n of its kind `what` ("node", "triangle"), which must have
// `count` fields (`expected` says which).
Fault nextRecord(TriReading& r, long long k, long long n, const char* what, std::size_t count,
                 const char* expected) {
    // k is the number of records already read, so a file that stops early reports, for example,
    // "after 2 of 5 node lines".
    if (!r.lines.nextFields(r.fields, 8))
        return fault(ERR_SYNTAX, r.where(),
                     "the file ends after " + std::to_string(k) + " of " + std::to_string(n) + " " +
                         what + " lines");
    if (r.lines.count() != count)
        return fault(ERR_SYNTAX, r.where(),
                     std::string("expected ") + expected + " on a " + what + " line, found " +
                         std::to_string(r.lines.count()));
    return Fault{};
}

Fault readTriNodes(TriReading& r, MeshArrays& a) {
    const std::size_t nodeFields = byId(r.form) ? 4 : 3;
    a.xyz.resize(3 * static_cast<std::size_t>(r.n));
    if (byId(r.form)) {
        a.ids.resize(static_cast<std::size_t>(r.n));
        // indexOfId has one slot for each allowed id from 0 to maxId. A slot stays -1 until a node
        // claims that id.
        r.maxId = detail::maxNodeId(r.n);
        r.indexOfId.assign(static_cast<std::size_t>(r.maxId) + 1, -1);
    }
    for (long long k = 0; k < r.n; ++k) {
        Fault f = nextRecord(r, k, r.n, "node", nodeFields,
                             byId(r.form) ? "4 numbers \"id x y z\"" : "3 numbers \"x y z\"");
        if (f.code != 0) return f;
        if (byId(r.form)) {
            long long id = 0;
            f = readInteger(r.lines.number(), r.fields[0], 0, r.maxId, ERR_INDEX, "node id", id);
            if (f.code != 0) return f;
            // A reference, so the duplicate check and the claim use the same slot.
            int& index = r.indexOfId[static_cast<std::size_t>(id)];
            // For example, if nodes 0 and 3 both carry id 7, the message reads "node id 7 repeats
            // (node 0 has it)".
            if (index >= 0)
                return fault(ERR_INDEX, r.where(),
                             "node id " + std::to_string(id) + " repeats (node " +
                                 std::to_string(index) + " has it)");
            index = static_cast<int>(k);
            a.ids[static_cast<std::size_t>(k)] = static_cast<int>(id);
        }
        // The coordinates are always the last three fields: fields 1..3 in the forms by id, fields
        // 0..2 in the plain form.
        f = readPoint(r.lines.number(), &r.fields[nodeFields - 3],
                      &a.xyz[3 * static_cast<std::size_t>(k)]);
        if (f.code != 0) return f;
    }
    return Fault{};
}

// One triangle line's corners (node indices) and, with material, its material.
Fault readTriLine(TriReading& r, int* c, int* flag) {
    long long raw[3];
    for (int j = 0; j < 3; ++j) {
        // A plain index must lie in 0..n-1. An id must lie in 0..maxId, and the next check
        // requires that a node actually has it.
        Fault f = byId(r.form) ? readInteger(r.lines.number(), r.fields[j], 0, r.maxId, ERR_INDEX,
                                             "node id", raw[j])
                               : readInteger(r.lines.number(), r.fields[j], 0, r.n - 1, ERR_INDEX,
                                             "node index", raw[j]);
        if (f.code != 0) return f;
        if (byId(r.form) && r.indexOfId[static_cast<std::size_t>(raw[j])] < 0)
            return fault(ERR_INDEX, r.where(), "no node has id " + std::to_string(raw[j]));
    }
    // This compares the pairs (0,1), (1,2) and (2,0), which covers every pair, so any repeated
    // corner is refused. The raw values are compared before mapping, which is enough because ids
    // are unique.
    for (int j = 0; j < 3; ++j)
        if (raw[j] == raw[(j + 1) % 3])
            return fault(ERR_INDEX, r.where(),
                         std::string("a triangle lists node ") + (byId(r.form) ? "id" : "index") +
                             " " + std::to_string(raw[j]) + " twice");
    // In the forms by id the ids become node indices here, so corners always holds indices.
    for (int j = 0; j < 3; ++j)
        c[j] =
            byId(r.form) ? r.indexOfId[static_cast<std::size_t>(raw[j])] : static_cast<int>(raw[j]);
    if (!withMaterial(r.form)) return Fault{};
    long long mat = 0;
    // The material may be any int. The flag is stored before the fault is returned, and the caller
    // stops on any fault.
    Fault f =
        readInteger(r.lines.number(), r.fields[3], INT_MIN, INT_MAX, ERR_VALUE, "material", mat);
    *flag = static_cast<int>(mat);
    return f;
}

Fault readTriTriangles(TriReading& r, MeshArrays& a) {
    const bool material = withMaterial(r.form);
    // flags is sized only in the form with materials; otherwise readTriLine gets nullptr and never
    // writes to it.
    a.corners.resize(3 * static_cast<std::size_t>(r.m));
    if (material) a.flags.resize(static_cast<std::size_t>(r.m));
    for (long long t = 0; t < r.m; ++t) {
        Fault f = nextRecord(r, t, r.m, "triangle", material ? 4 : 3,
                             material ? "4 integers \"a b c mat\"" : "3 integers \"a b c\"");
        // readTriLine runs only after the record proved to have the expected field count, so the
        // fields it indexes exist.
        if (f.code == 0)
            f = readTriLine(r, &a.corners[3 * static_cast<std::size_t>(t)],
                            material ? &a.flags[static_cast<std::size_t>(t)] : nullptr);
        if (f.code != 0) return f;
    }
    // Blank and comment lines may follow the last triangle, but any other field is an error.
    if (r.lines.nextFields(r.fields, 8))
        return fault(ERR_SYNTAX, r.where(),
                     "unexpected " + quoted(r.fields[0]) + " after the last triangle line");
    return Fault{};
}

// The checks of exportToTriFile: one line on standard error and false for a mesh the file
// could not give back.
bool triWritable(const char* fname, Format form, const tri_mesh& mesh, MeshArrays& a) {
    BadCorner bad;
    // When meshArrays fails, a bad.tri below 0 marks a mesh that has counts but no arrays.
    // Otherwise bad names the triangle at fault.
    if (!meshArrays(mesh, a, bad)) {
        if (bad.tri < 0) {
            detail::message(fname, ": the mesh has counts but no arrays; nothing written");
            return false;
        }
        detail::message(fname, ": triangle ", bad.tri,
                        (bad.foreign ? " uses a node outside the mesh's node array"
                                     : " lacks corner " + std::to_string(bad.corner)),
                        "; nothing written");
        return false;
    }
    // The plain form writes no ids, so it has nothing more to check.
    if (!byId(form)) return true;
    // The ids must read back: distinct, not negative, within the bound of the per-node lists.
    const long long maxId = detail::maxNodeId(a.nodeCount());
    std::vector<char> used(static_cast<std::size_t>(maxId) + 1, 0);
    for (int k = 0; k < a.nodeCount(); ++k) {
        const int id = a.ids[static_cast<std::size_t>(k)];
        // The range is tested before used is indexed, so used is never indexed outside its size.
        if (id < 0 || id > maxId || used[static_cast<std::size_t>(id)] != 0) {
            detail::message(fname, ": node ", k, " has the id ", id, ", which ",
                            (id < 0 || id > maxId ? "is outside 0.." + std::to_string(maxId)
                                                  : std::string("another node has")),
                            "; nothing written");
            return false;
        }
        used[static_cast<std::size_t>(id)] = 1;
    }
    return true;
}

}  // namespace

Fault readTri(std::string_view text, Format form, MeshArrays& a) {
    TriReading r(text, form);
    // a.progress may be null, in which case no progress is reported. It is attached before the
    // header is read, so every line counts toward progress.
    r.lines.watch(a.progress);
    Fault f = readTriHeader(r);
    // Each stage runs only when the stages before it succeeded, so the first fault is the one
    // returned.
    if (f.code == 0) f = readTriNodes(r, a);
    if (f.code == 0) f = readTriTriangles(r, a);
    return f;
}

std::string triText(const MeshArrays& a, Format form) {
    std::string s;
    // The header "nNode nTri" comes first, as readTriHeader expects.
    appendInt(s, a.nodeCount());
    s += ' ';
    appendInt(s, a.triCount());
    s += '\n';
    for (int k = 0; k < a.nodeCount(); ++k) {
        if (byId(form)) {
            appendInt(s, a.ids[static_cast<std::size_t>(k)]);
            s += ' ';
        }
        // Coordinates are written with 17 significant digits, so they read back as the same
        // values.
        appendLine(s, "", &a.xyz[3 * static_cast<std::size_t>(k)]);
    }
    for (int t = 0; t < a.triCount(); ++t) {
        int c[3];
        for (int j = 0; j < 3; ++j) {
            const int node = a.corners[3 * static_cast<std::size_t>(t) + j];
            // In the forms by id the corners are written as the ids of their nodes, which
            // readTriLine maps back to indices.
            c[j] = byId(form) ? a.ids[static_cast<std::size_t>(node)] : node;
        }
        if (!withMaterial(form)) {
            // An offset of 0 keeps indices based at 0, which matches the bounds of readTriLine.
            appendLine(s, "", c, 0);
            continue;
        }
        // appendLine writes only three values, so the four numbers of a line with a material are
        // appended one by one.
        for (int j = 0; j < 3; ++j) {
            appendInt(s, c[j]);
            s += ' ';
        }
        appendInt(s, a.flags[static_cast<std::size_t>(t)]);
        s += '\n';
    }
    return s;
}

}  // namespace io

int tri_mesh::importFromTriFile(const char* fname, bool verbose) {
    // Each import differs only in the Format it passes, which selects the line layout.
    return io::importFile(*this, "importFromTriFile", fname, verbose, io::Format::TRI);
}

int tri_mesh::importFromTriFileById(const char* fname, bool verbose) {
    return io::importFile(*this, "importFromTriFileById", fname, verbose, io::Format::TRI_BY_ID);
}

int tri_mesh::importFromTriFileByIdMat(const char* fname, bool verbose) {
    return io::importFile(*this, "importFromTriFileByIdMat", fname, verbose,
                          io::Format::TRI_BY_ID_MAT);
}

void tri_mesh::exportToTriFile(const char* fname, int mode, bool verbose) const {
    if (fname == nullptr) {
        detail::message("exportToTriFile: no file name");
        return;
    }
    // The mode indexes forms below, so only 0, 1 and 2 are accepted.
    if (mode < 0 || mode > 2) {
        detail::message(fname, ": unknown tri mode ", mode,
                        " (0 plain, 1 by id, 2 by id with material); nothing written");
        return;
    }
    const io::Format forms[] = {io::Format::TRI, io::Format::TRI_BY_ID, io::Format::TRI_BY_ID_MAT};
    const io::Format form = forms[mode];
    // Everything is checked before the file is touched, so a refused export leaves it alone.
    io::Written w = io::Written::OK;
    // std::bad_alloc from building the arrays or the text is caught here. The file is opened only
    // inside writeWholeFile, after the text is complete.
    try {
        io::MeshArrays a;
        // triWritable has already printed its own message.
        if (!io::triWritable(fname, form, *this, a)) return;
        w = io::writeWholeFile(fname, io::triText(a, form));
    } catch (const std::bad_alloc&) {
        detail::message(fname, ": out of memory; nothing written");
        return;
    }
    if (w != io::Written::OK) {
        detail::message(
            fname, w == io::Written::CANNOT_OPEN ? ": cannot open for writing" : ": write failed");
        return;
    }
    // The summary is printed only after a successful write.
    if (verbose) printSummary(std::cout);
}

}  // namespace Ostrel
