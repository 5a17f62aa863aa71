// The OFF format, reader and writer: an optional keyword (OFF, COFF, NOFF, STOFF, ...; the
// counts may follow on its line), "nVertex nFace [nEdge]", vertex records "x y z [more
// columns]", face records "k i1 .. ik [colour columns]"; a record may run over several lines;
// a polygon becomes its fan.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "ostrel/io/formats.h"

namespace Ostrel {
namespace io {

namespace {

bool looksLikeKeyword(std::string_view f) {
    return !f.empty() && ((f[0] >= 'A' && f[0] <= 'Z') || (f[0] >= 'a' && f[0] <= 'z'));
}

// The header: keyword and counts; `n` vertices and `m` faces.
Fault readOffHeader(Lines& lines, std::vector<std::string_view>& fields, long long& n,
                    long long& m) {
    if (!lines.nextFields(fields, 8))
        return fault(ERR_SYNTAX, lineRef(lines.number()), "the file has no OFF header");
    std::size_t first = 0;
    const std::string_view word = fields[0];
    if (word.size() > 3 && word.substr(word.size() - 3) == "OFF" &&
        (word[word.size() - 4] == '4' || word[word.size() - 4] == 'n'))
        return fault(ERR_SYNTAX, lineRef(lines.number()),
                     "header " + quoted(word) +
                         ": OFF of other than three dimensions is not read (only 3-D meshes)");
    if (isOffKeyword(word) && fields.size() > 1 && fields[1] == "BINARY")
        return fault(ERR_SYNTAX, lineRef(lines.number()),
                     "binary OFF (\"" + std::string(word) +
                         " BINARY\") is not read; write the mesh as text OFF");
    if (looksLikeKeyword(fields[0])) {
        if (!isOffKeyword(fields[0]))
            return fault(ERR_SYNTAX, lineRef(lines.number()),
                         "unsupported header " + quoted(fields[0]) +
                             " (expected OFF, COFF, NOFF, STOFF or the like)");
        first = 1;  // the counts may follow the keyword on its line
        if (lines.count() == 1) {
            if (!lines.nextFields(fields, 8))
                return fault(ERR_SYNTAX, lineRef(lines.number()),
                             "no line \"nVertex nFace nEdge\" after the header");
            first = 0;
        }
    }
    const long long line = lines.number();
    const std::string where = lineRef(line);
    const std::size_t nCounts = lines.count() - first;
    if (nCounts < 2 || nCounts > 3)
        return fault(ERR_SYNTAX, where,
                     "expected the line \"nVertex nFace nEdge\", found " + std::to_string(nCounts) +
                         " fields");
    long long unusedEdges = 0;
    Fault f = readInteger(line, fields[first], LLONG_MIN, LLONG_MAX, ERR_COUNT, "vertex count", n);
    if (f.code == 0)
        f = readInteger(line, fields[first + 1], LLONG_MIN, LLONG_MAX, ERR_COUNT, "face count", m);
    if (f.code == 0 && nCounts == 3)
        f = readInteger(line, fields[first + 2], LLONG_MIN, LLONG_MAX, ERR_COUNT, "edge count",
                        unusedEdges);
    if (f.code != 0) return f;
    return checkCounts(where, lines.remaining(), n, 3, "vertices", m, 4, "faces");
}

// One vertex or face record. OFF is a stream of records: one whose first line holds fewer
// fields than it needs continues on the following lines, each taken whole; fields after a
// complete record on its line (colours, normals) are ignored.
struct OffRecord {
    std::vector<std::string_view> fields;  // the record's fields, from all its lines
    std::vector<std::string_view> more;    // the fields of a continuation line
    std::size_t firstCount = 0;            // fields on the record's first line
    long long line = 0;                    // the number of its first line
};

// The next record: `need` fields, or for a face (need 0) as many as its corner count asks for.
// False at the end of the text. A record that cannot be completed (the file ends, or a line
// would be taken in part) keeps the fields of its first line only, for its reader to refuse.
bool nextOffRecord(Lines& lines, std::size_t need, OffRecord& r) {
    // A face keeps every field of its line; a vertex line of junk costs no memory.
    if (!lines.nextFields(r.fields, need == 0 ? SIZE_MAX : 8)) return false;
    r.line = lines.number();
    r.firstCount = lines.count();
    if (need == 0) {
        long long k = 0;
        if (parseInteger(r.fields[0], k) != Parse::OK || k < 3 || k > MAX_COUNT) return true;
        need = static_cast<std::size_t>(k) + 1;
    }
    while (r.fields.size() < need) {
        if (!lines.nextFields(r.more, need) || r.fields.size() + lines.count() > need) {
            r.fields.resize(std::min(r.firstCount, r.fields.size()));
            break;
        }
        r.fields.insert(r.fields.end(), r.more.begin(), r.more.end());
    }
    return true;
}

Fault readOffVertices(Lines& lines, OffRecord& r, long long n, MeshArrays& a) {
    a.xyz.resize(3 * static_cast<std::size_t>(n));
    for (long long k = 0; k < n; ++k) {
        if (!nextOffRecord(lines, 3, r))
            return fault(ERR_SYNTAX, lineRef(lines.number()),
                         "the file ends after " + std::to_string(k) + " of " + std::to_string(n) +
                             " vertex lines");
        if (r.fields.size() < 3)
            return fault(ERR_SYNTAX, lineRef(r.line),
                         "expected \"x y z\" on a vertex line, found " +
                             std::to_string(r.firstCount) + " fields");
        Fault f = readPoint(r.line, r.fields.data(), &a.xyz[3 * static_cast<std::size_t>(k)]);
        if (f.code != 0) return f;
    }
    return Fault{};
}

// One face line: its corners into `poly` (vertex indices below n).
Fault readOffFace(long long line, const std::vector<std::string_view>& fields, std::size_t count,
                  long long n, std::vector<int>& poly) {
    long long k = 0;
    const Parse r = parseInteger(fields[0], k);
    if (r == Parse::NOT_NUMBER)
        return fault(ERR_SYNTAX, lineRef(line),
                     "corner count " + quoted(fields[0]) + " is not an integer");
    if (r == Parse::OUT_OF_RANGE || k < 3)
        return fault(ERR_COUNT, lineRef(line),
                     "a face needs at least 3 corners, found " + quoted(fields[0]));
    if (k > static_cast<long long>(count) - 1)
        return fault(ERR_SYNTAX, lineRef(line),
                     "the face line lists " + std::to_string(count - 1) + " of its " +
                         std::to_string(k) + " corners");
    poly.resize(static_cast<std::size_t>(k));
    for (long long j = 0; j < k; ++j) {
        long long v = 0;
        Fault f = readInteger(line, fields[static_cast<std::size_t>(1 + j)], 0, n - 1, ERR_INDEX,
                              "vertex index", v);
        if (f.code != 0) return f;
        poly[static_cast<std::size_t>(j)] = static_cast<int>(v);
    }
    return Fault{};
}

Fault readOffFaces(Lines& lines, OffRecord& r, long long n, long long m, MeshArrays& a) {
    // Every face needs at least 4 fields and so 8 bytes; the reservation is bounded by the file.
    a.corners.reserve(3 * static_cast<std::size_t>(m));
    std::vector<int> poly;
    for (long long t = 0; t < m; ++t) {
        if (!nextOffRecord(lines, 0, r))
            return fault(ERR_SYNTAX, lineRef(lines.number()),
                         "the file ends after " + std::to_string(t) + " of " + std::to_string(m) +
                             " face lines");
        Fault f = readOffFace(r.line, r.fields, r.fields.size(), n, poly);
        if (f.code != 0) return f;
        dropClosingCorner(poly);
        // Each corner takes two bytes of the file, so this count cannot overflow before the
        // file would be larger than any int count.
        if (!fanFits(a, poly.size()))
            return fault(ERR_COUNT, lineRef(r.line),
                         "more than " + std::to_string(MAX_COUNT) +
                             " triangles after splitting the polygons");
        const std::size_t j = fanRepeat(poly);
        if (j != 0) {
            const int c[3] = {poly[0], poly[j], poly[j + 1]};
            const int twice = c[0] == c[1] || c[0] == c[2] ? c[0] : c[1];
            return fault(ERR_INDEX, lineRef(r.line),
                         "a triangle lists node index " + std::to_string(twice) + " twice");
        }
        addFan(poly, a);
    }
    if (lines.nextFields(r.fields, 8))
        return fault(ERR_SYNTAX, lineRef(lines.number()),
                     "unexpected " + quoted(r.fields[0]) + " after the last face line (the " +
                         "header counts " + std::to_string(m) + " faces)");
    return Fault{};
}

}  // namespace

bool isOffKeyword(std::string_view w) {
    if (w.substr(0, 2) == "ST") w.remove_prefix(2);
    if (w.substr(0, 1) == "C") w.remove_prefix(1);
    if (w.substr(0, 1) == "N") w.remove_prefix(1);
    return w == "OFF";
}

Fault readOff(std::string_view text, MeshArrays& a) {
    Lines lines(text, '#');
    lines.watch(a.progress);
    OffRecord r;
    long long n = 0, m = 0;
    Fault f = readOffHeader(lines, r.fields, n, m);
    if (f.code == 0) f = readOffVertices(lines, r, n, a);
    if (f.code == 0) f = readOffFaces(lines, r, n, m, a);
    return f;
}

std::string offText(const MeshArrays& a) {
    std::string s =
        "OFF\n" + std::to_string(a.nodeCount()) + " " + std::to_string(a.triCount()) + " 0\n";
    appendPointsAndFaces(s, a, "", "3 ", 0);
    return s;
}

}  // namespace io

int tri_mesh::importFromOffFile(const char* fname, bool verbose) {
    return io::importFile(*this, "importFromOffFile", fname, verbose, io::Format::OFF);
}

}  // namespace Ostrel
