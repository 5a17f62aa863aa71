// The OBJ format, reader and writer: "v x y z [more numbers]" and "f" statements of corners
// v, v/t, v/t/n, v//n or v/t/ (negative indices count back; only the positions are read);
// every other statement is skipped; a backslash at the end of a line continues it.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "ostrel/io/formats.h"

namespace Ostrel {
namespace io {

namespace {

// One corner "v", "v/t", "v/t/n", "v//n" or "v/t/": its vertex as a zero-based index among the
// `nVertex` defined so far. Only the position is read: the texture and normal parts are
// skipped unread, whatever they hold.
Fault readObjCorner(long long line, std::string_view corner, long long nVertex, int& node) {
    const std::size_t slash = corner.find('/');
    if (slash != std::string_view::npos && std::count(corner.begin(), corner.end(), '/') > 2)
        return fault(ERR_SYNTAX, lineRef(line), "bad corner " + quoted(corner));
    long long idx = 0;
    if (parseInteger(corner.substr(0, slash), idx) != Parse::OK || idx == 0)
        return fault(ERR_SYNTAX, lineRef(line), "bad corner " + quoted(corner));
    const long long resolved = idx < 0 ? nVertex + idx : idx - 1;
    if (resolved < 0 || resolved >= nVertex)
        return fault(ERR_INDEX, lineRef(line),
                     "vertex index " + std::to_string(idx) + " out of range (" +
                         std::to_string(nVertex) + (nVertex == 1 ? " vertex" : " vertices") +
                         " so far)");
    node = static_cast<int>(resolved);
    return Fault{};
}

Fault readObjVertex(long long line, const std::vector<std::string_view>& tok, MeshArrays& a) {
    if (tok.size() < 4) return fault(ERR_SYNTAX, lineRef(line), "a vertex needs x, y and z");
    Real v[3];
    for (std::size_t i = 1; i < tok.size(); ++i) {
        Real r;
        if (parseReal(tok[i], r) == Parse::NOT_NUMBER)
            return fault(ERR_SYNTAX, lineRef(line), "not a number: " + quoted(tok[i]));
        if (i <= 3) v[i - 1] = r;
    }
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        return fault(ERR_VALUE, lineRef(line), "a coordinate is NaN or infinite");
    if (a.nodeCount() >= MAX_COUNT) return fault(ERR_COUNT, lineRef(line), "too many vertices");
    a.xyz.insert(a.xyz.end(), v, v + 3);
    return Fault{};
}

Fault readObjFace(long long line, const std::vector<std::string_view>& tok, std::vector<int>& poly,
                  MeshArrays& a) {
    if (tok.size() < 4) return fault(ERR_SYNTAX, lineRef(line), "a face needs three corners");
    poly.resize(tok.size() - 1);
    for (std::size_t i = 1; i < tok.size(); ++i) {
        Fault f = readObjCorner(line, tok[i], a.nodeCount(), poly[i - 1]);
        if (f.code != 0) return f;
    }
    dropClosingCorner(poly);
    if (fanRepeat(poly) != 0) return fault(ERR_INDEX, lineRef(line), "a face repeats a corner");
    if (!fanFits(a, poly.size())) return fault(ERR_COUNT, lineRef(line), "too many triangles");
    addFan(poly, a);
    return Fault{};
}

// The length of a line without its trailing blanks and a continuing backslash; `continued`
// says whether there was one.
std::size_t statementPart(std::string_view line, bool& continued) {
    std::size_t end = line.size();
    while (end > 0 && isBlank(line[end - 1])) --end;
    continued = end > 0 && line[end - 1] == '\\';
    return continued ? end - 1 : end;
}

// The fields of the next statement: a line, joined with the lines that follow while it ends
// in a backslash (then held in `joined`); false at the end of the text. `first` is the number
// of the statement's first line.
bool nextStatement(Lines& lines, std::string& joined, std::vector<std::string_view>& tok,
                   long long& first) {
    std::string_view line;
    while (lines.next(line)) {
        first = lines.number();
        bool continued = false;
        std::size_t end = statementPart(line, continued);
        if (continued) {
            joined.assign(line.data(), end);
            while (continued && lines.next(line)) {
                end = statementPart(line, continued);
                joined += ' ';
                joined.append(line.data(), end);
            }
            line = joined;
        }
        if (splitFields(line, tok) > 0) return true;
    }
    return false;
}

}  // namespace

Fault readObj(std::string_view text, MeshArrays& a) {
    Lines lines(text, '#');
    lines.watch(a.progress);
    std::string joined;
    std::vector<std::string_view> tok;
    std::vector<int> poly;
    long long first = 1;
    while (nextStatement(lines, joined, tok, first)) {
        const unsigned char lead = static_cast<unsigned char>(tok[0][0]);
        // A line that starts with a control byte is not text; any other unknown statement,
        // also one that does not start with a letter, is skipped.
        if (lead < 32 || lead > 126)
            return fault(ERR_SYNTAX, lineRef(first), "not an OBJ statement: " + quoted(tok[0]));
        Fault f;
        if (tok[0] == "v")
            f = readObjVertex(first, tok, a);
        else if (tok[0] == "f")
            f = readObjFace(first, tok, poly, a);
        if (f.code != 0) return f;
    }
    return Fault{};
}

std::string objText(const MeshArrays& a) {
    std::string s = "# " + std::to_string(a.nodeCount()) + " vertices, " +
                    std::to_string(a.triCount()) + " triangles\n";
    appendPointsAndFaces(s, a, "v ", "f ", 1);
    return s;
}

}  // namespace io
}  // namespace Ostrel
