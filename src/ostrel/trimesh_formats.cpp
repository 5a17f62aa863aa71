// Readers of OBJ, STL and PLY files, writers of OFF, OBJ and binary PLY, and the two entry points
// that choose a format by a file's content and extension.
//
// Every reader works on the whole file held in memory and produces plain arrays (positions and
// zero-based corners) that importFromArrays turns into the mesh, so the mesh is only touched on
// success. A reader allocates nothing from a count it has not first checked against the bytes
// that are left in the file, and stops at the first fault with one line on standard error.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "ostrel/trimesh_mesh.h"

namespace Ostrel {

namespace {

// ---- error codes and reports ------------------------------------------------------------

// The codes of importFromArrays and the tri and OFF readers, and one of this file's own.
constexpr int ERR_OPEN = -1;            // the file cannot be opened, read or written
constexpr int ERR_SYNTAX = -2;          // text where a number or keyword belongs, a bad header, a
                                        // file that ends early or runs on after its content
constexpr int ERR_COUNT = -3;           // a count that is negative or larger than the file can hold
constexpr int ERR_INDEX = -4;           // a corner index out of range, or a corner repeated
constexpr int ERR_VALUE = -5;           // a NaN or infinite coordinate, a value that does not fit
constexpr int ERR_MEMORY = -6;          // out of memory
constexpr int ERR_FORMAT = -8;          // the format cannot be told, or the mesh cannot be written
constexpr int MAX_COUNT = INT_MAX / 3;  // most nodes or triangles a mesh can hold

// A reader's fault: the code, where it is (a line number, "byte N", or empty for the whole
// file) and what is wrong.
struct Fault {
    int code = 0;
    std::string where;
    std::string what;
};

// The arrays a reader hands to importFromArrays.
struct Arrays {
    std::vector<Real> xyz;     // 3 per node
    std::vector<int> corners;  // 3 per triangle
    std::vector<int> flags;    // one per triangle, or empty for all 0
    int nodeCount() const { return static_cast<int>(xyz.size() / 3); }
    int triCount() const { return static_cast<int>(corners.size() / 3); }
};

std::string lineRef(long line) { return std::to_string(line); }
std::string byteRef(std::uint64_t offset) { return "byte " + std::to_string(offset); }

Fault fault(int code, const std::string& where, const std::string& what) {
    return Fault{code, where, what};
}

// One line on standard error: "<file>:<line>: <what>" for text, "<file>: byte <offset>: <what>"
// for binary data, "<file>: <what>" for the whole file.
void report(const char* fname, const Fault& f) {
    std::cerr << fname;
    if (!f.where.empty())
        std::cerr << (std::isdigit(static_cast<unsigned char>(f.where[0])) ? ":" : ": ") << f.where;
    std::cerr << ": " << f.what << "\n";
}

void report(const char* fname, const std::string& what) { report(fname, Fault{0, "", what}); }

// Shows a token in a message: quoted and cut to a readable length, control bytes as '?'.
std::string shown(std::string_view t) {
    std::string s(t.substr(0, 40));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    return "'" + s + (t.size() > 40 ? "...'" : "'");
}

// ---- reading the file and its text --------------------------------------------------------

// Reads a regular file whole. Refuses what is not one (a directory or a pipe would not end).
bool readWholeFile(const char* fname, std::string& out, std::string& why) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fname, ec)) {
        why = std::filesystem::exists(fname, ec) ? "cannot open: not a regular file"
                                                 : "cannot open: no such file";
        return false;
    }
    std::ifstream in(fname, std::ios::binary);
    const std::uintmax_t size = std::filesystem::file_size(fname, ec);
    if (!in || ec) {
        why = "cannot open for reading";
        return false;
    }
    out.resize(static_cast<std::size_t>(size));
    in.read(&out[0], static_cast<std::streamsize>(size));
    out.resize(static_cast<std::size_t>(in.gcount()));  // the file may have shrunk meanwhile
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Splits a line into tokens separated by blanks.
void tokens(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
}

// Walks a text line by line, counting lines from 1.
class Lines {
public:
    explicit Lines(std::string_view text, std::size_t from = 0, long firstLine = 1)
        : text_(text), pos_(from), line_(firstLine - 1) {}
    // The next line without its end, or false at the end of the text.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        const std::size_t end = text_.find('\n', pos_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        line = text_.substr(pos_, stop - pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        ++line_;
        return true;
    }
    long number() const { return line_; }
    std::size_t offset() const { return pos_; }

private:
    std::string_view text_;
    std::size_t pos_;
    long line_;
};

// A whole token as a double, independent of the locale ("+" allowed, hex and partial tokens
// not). A value beyond the range of Real becomes infinite and one below it zero, so that the
// callers' finiteness checks report the first.
bool parseReal(std::string_view t, Real& v) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    const char* end = t.data() + t.size();
    const auto r = std::from_chars(t.data(), end, v, std::chars_format::general);
    if (r.ptr != end || t.empty()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        const std::size_t e = t.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
        const Real mag = tiny ? 0.0 : HUGE_VAL;
        v = t[0] == '-' ? -mag : mag;
        return true;
    }
    return r.ec == std::errc();
}

// A whole token as a 64-bit integer ("+" allowed).
bool parseInteger(std::string_view t, long long& v) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty() || t[0] == '+') return false;
    const char* end = t.data() + t.size();
    const auto r = std::from_chars(t.data(), end, v);
    return r.ec == std::errc() && r.ptr == end;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Appends the triangles of the fan 0, i, i+1 over one polygon's corners.
void addFan(const std::vector<int>& poly, Arrays& a) {
    for (std::size_t i = 1; i + 1 < poly.size(); ++i) {
        a.corners.push_back(poly[0]);
        a.corners.push_back(poly[i]);
        a.corners.push_back(poly[i + 1]);
    }
}

// A polygon that names one node twice cannot be split into triangles of three corners.
bool repeatsCorner(std::vector<int> poly) {
    std::sort(poly.begin(), poly.end());
    return std::adjacent_find(poly.begin(), poly.end()) != poly.end();
}

// No more than MAX_COUNT triangles in all once this polygon is split.
bool fanFits(const Arrays& a, std::size_t polySize) {
    return a.corners.size() / 3 + (polySize - 2) <= static_cast<std::size_t>(MAX_COUNT);
}

// ---- OBJ -----------------------------------------------------------------------------------

// Statements: "v x y z [more numbers]", "f i i i ..." with i, i/t, i/t/n or i//n and negative
// indices counting back from the last vertex; vt and vn are counted so that their indices can
// be checked; every other statement is skipped. An index must name an element defined above.
Fault readObj(std::string_view text, Arrays& a) {
    Lines lines(text);
    std::string_view line;
    std::vector<std::string_view> tok;
    std::vector<int> poly;
    long long nVt = 0, nVn = 0;
    while (lines.next(line)) {
        const std::size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        tokens(line, tok);
        if (tok.empty()) continue;
        const std::string where = lineRef(lines.number());
        const std::string_view key = tok[0];
        if (!std::isalpha(static_cast<unsigned char>(key[0])))
            return fault(ERR_SYNTAX, where, "not an OBJ statement: " + shown(key));
        if (key == "v") {
            if (tok.size() < 4) return fault(ERR_SYNTAX, where, "a vertex needs x, y and z");
            Real v[3];
            for (std::size_t i = 1; i < tok.size(); ++i) {
                Real r;
                if (!parseReal(tok[i], r))
                    return fault(ERR_SYNTAX, where, "not a number: " + shown(tok[i]));
                if (i <= 3) v[i - 1] = r;
            }
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
                return fault(ERR_VALUE, where, "a coordinate is NaN or infinite");
            if (a.nodeCount() >= MAX_COUNT) return fault(ERR_COUNT, where, "too many vertices");
            a.xyz.insert(a.xyz.end(), v, v + 3);
        } else if (key == "vt") {
            ++nVt;
        } else if (key == "vn") {
            ++nVn;
        } else if (key == "f") {
            if (tok.size() < 4) return fault(ERR_SYNTAX, where, "a face needs three corners");
            poly.clear();
            const long long nV = static_cast<long long>(a.xyz.size() / 3);
            for (std::size_t i = 1; i < tok.size(); ++i) {
                // Up to three slash-separated indices: vertex, texture, normal; the texture one
                // may be empty (i//n).
                std::string_view parts[3];
                int nParts = 0;
                std::string_view rest = tok[i];
                while (true) {
                    const std::size_t slash = rest.find('/');
                    if (nParts == 3) return fault(ERR_SYNTAX, where, "bad corner " + shown(tok[i]));
                    parts[nParts++] = rest.substr(0, slash);
                    if (slash == std::string_view::npos) break;
                    rest = rest.substr(slash + 1);
                }
                const long long limit[3] = {nV, nVt, nVn};
                const char* names[3] = {"vertex", "texture", "normal"};
                const char* single[3] = {"vertex", "texture coordinate", "normal"};
                const char* plural[3] = {"vertices", "texture coordinates", "normals"};
                long long idx[3] = {0, 0, 0};
                for (int p = 0; p < nParts; ++p) {
                    if (parts[p].empty() && p == 1 && nParts == 3) continue;
                    if (!parseInteger(parts[p], idx[p]) || idx[p] == 0)
                        return fault(ERR_SYNTAX, where, "bad corner " + shown(tok[i]));
                    const long long resolved = idx[p] < 0 ? limit[p] + idx[p] : idx[p] - 1;
                    if (resolved < 0 || resolved >= limit[p])
                        return fault(ERR_INDEX, where,
                                     std::string(names[p]) + " index " + std::to_string(idx[p]) +
                                         " out of range (" + std::to_string(limit[p]) + " " +
                                         (limit[p] == 1 ? single[p] : plural[p]) + " so far)");
                    idx[p] = resolved;
                }
                poly.push_back(static_cast<int>(idx[0]));
            }
            if (repeatsCorner(poly)) return fault(ERR_INDEX, where, "a face repeats a corner");
            if (!fanFits(a, poly.size())) return fault(ERR_COUNT, where, "too many triangles");
            addFan(poly, a);
        }
    }
    return Fault{};
}

// ---- STL -----------------------------------------------------------------------------------

// Corners are welded by exact position: one node per distinct (x, y, z), numbered in order of
// first appearance; -0 and +0 are the same position.
struct PositionHash {
    std::size_t operator()(const std::array<Real, 3>& p) const {
        std::size_t h = 0;
        for (Real c : p) {
            std::uint64_t bits;
            std::memcpy(&bits, &c, sizeof bits);
            h = h * 1000003u ^ std::hash<std::uint64_t>()(bits);
        }
        return h;
    }
};

class Welder {
public:
    explicit Welder(Arrays& a, std::size_t expectedCorners) : a_(a) {
        index_.reserve(expectedCorners);
    }
    int node(Real x, Real y, Real z) {
        const std::array<Real, 3> p = {x + 0.0, y + 0.0, z + 0.0};  // -0 becomes +0
        const auto found = index_.emplace(p, a_.nodeCount());
        if (found.second) a_.xyz.insert(a_.xyz.end(), p.begin(), p.end());
        return found.first->second;
    }
    // Adds a facet; false when two corners weld to one node (a facet without area, which has
    // no place in the mesh and is left out).
    bool facet(const int c[3]) {
        if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) return false;
        a_.corners.insert(a_.corners.end(), c, c + 3);
        return true;
    }

private:
    Arrays& a_;
    std::unordered_map<std::array<Real, 3>, int, PositionHash> index_;
};

// Binary STL: an 80-byte header, a little-endian uint32 count n, then n records of 50 bytes
// (normal, three corners as little-endian float32, a 16-bit attribute).
float floatLE(const unsigned char* p) {
    const std::uint32_t bits =
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t stlCount(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 80;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A file is binary STL when its size is exactly what its triangle count says.
bool isBinaryStl(std::string_view data) {
    return data.size() >= 84 && data.size() == 84 + 50 * static_cast<std::uint64_t>(stlCount(data));
}

Fault readStlBinary(std::string_view data, Arrays& a, int& dropped) {
    const std::uint32_t n = stlCount(data);
    if (n > static_cast<std::uint32_t>(MAX_COUNT))
        return fault(ERR_COUNT, byteRef(80), std::to_string(n) + " triangles are too many");
    Welder weld(a, 3u * n);
    a.corners.reserve(3u * n);
    const auto* base = reinterpret_cast<const unsigned char*>(data.data());
    for (std::uint32_t t = 0; t < n; ++t) {
        const std::size_t rec = 84 + 50 * static_cast<std::size_t>(t);
        int c[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t at = rec + 12 + 12 * static_cast<std::size_t>(k);
            const Real x = floatLE(base + at), y = floatLE(base + at + 4),
                       z = floatLE(base + at + 8);
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
                return fault(ERR_VALUE, byteRef(at),
                             "triangle " + std::to_string(t) + " has a NaN or infinite coordinate");
            c[k] = weld.node(x, y, z);
        }
        if (!weld.facet(c)) ++dropped;
    }
    return Fault{};
}

// Text STL: "solid [name]", then facets "facet normal nx ny nz / outer loop / vertex x y z
// (three times) / endloop / endfacet", then "endsolid [name]"; several solids may follow one
// another. Keywords in any letter case.
Fault readStlText(std::string_view text, Arrays& a, int& dropped) {
    enum State { OUTSIDE, SOLID, FACET, LOOP, ENDLOOP, ENDFACET };
    State state = OUTSIDE;
    Lines lines(text);
    std::string_view line;
    std::vector<std::string_view> tok;
    Welder weld(a, 0);
    int c[3] = {0, 0, 0};
    int nVertex = 0;
    bool anySolid = false;
    while (lines.next(line)) {
        tokens(line, tok);
        if (tok.empty()) continue;
        const std::string where = lineRef(lines.number());
        const std::string_view key = tok[0];
        auto expect = [&](const char* what) {
            return fault(ERR_SYNTAX, where,
                         std::string("expected ") + what + ", found " + shown(key));
        };
        switch (state) {
        case OUTSIDE:
            if (!equalsNoCase(key, "solid")) return expect("'solid'");
            state = SOLID;
            anySolid = true;
            break;
        case SOLID:
            if (equalsNoCase(key, "endsolid")) {
                state = OUTSIDE;
                break;
            }
            if (!equalsNoCase(key, "facet")) return expect("'facet' or 'endsolid'");
            if (tok.size() != 5 || !equalsNoCase(tok[1], "normal"))
                return fault(ERR_SYNTAX, where, "expected 'facet normal nx ny nz'");
            for (int i = 2; i < 5; ++i) {
                Real r;
                if (!parseReal(tok[i], r))
                    return fault(ERR_SYNTAX, where, "not a number: " + shown(tok[i]));
            }
            state = FACET;
            break;
        case FACET:
            if (!equalsNoCase(key, "outer") || tok.size() != 2 || !equalsNoCase(tok[1], "loop"))
                return expect("'outer loop'");
            state = LOOP;
            nVertex = 0;
            break;
        case LOOP: {
            if (!equalsNoCase(key, "vertex")) return expect("'vertex'");
            if (tok.size() != 4) return fault(ERR_SYNTAX, where, "expected 'vertex x y z'");
            Real v[3];
            for (int i = 0; i < 3; ++i)
                if (!parseReal(tok[i + 1], v[i]))
                    return fault(ERR_SYNTAX, where, "not a number: " + shown(tok[i + 1]));
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
                return fault(ERR_VALUE, where, "a coordinate is NaN or infinite");
            if (a.nodeCount() >= MAX_COUNT) return fault(ERR_COUNT, where, "too many vertices");
            c[nVertex++] = weld.node(v[0], v[1], v[2]);
            if (nVertex == 3) state = ENDLOOP;
            break;
        }
        case ENDLOOP:
            if (!equalsNoCase(key, "endloop") || tok.size() != 1)
                return expect("'endloop' after three vertices");
            state = ENDFACET;
            break;
        case ENDFACET:
            if (!equalsNoCase(key, "endfacet") || tok.size() != 1) return expect("'endfacet'");
            if (a.triCount() >= MAX_COUNT) return fault(ERR_COUNT, where, "too many triangles");
            if (!weld.facet(c)) ++dropped;
            state = SOLID;
            break;
        }
    }
    if (!anySolid) return fault(ERR_SYNTAX, lineRef(lines.number()), "no 'solid' in the file");
    if (state != OUTSIDE)
        return fault(ERR_SYNTAX, lineRef(lines.number()), "the file ends inside a solid");
    return Fault{};
}

Fault readStl(std::string_view data, Arrays& a, int& dropped) {
    if (isBinaryStl(data)) return readStlBinary(data, a, dropped);
    std::size_t i = 0;
    while (i < data.size() && (isBlank(data[i]) || data[i] == '\n')) ++i;
    const bool solid = data.size() - i >= 5 && equalsNoCase(data.substr(i, 5), "solid");
    // Text STL has no NUL byte; binary data nearly always has one early (a 0.0, the attribute).
    const bool binary = data.substr(0, 4096).find('\0') != std::string_view::npos;
    if (solid && !binary) return readStlText(data, a, dropped);
    if (solid && data.size() >= 84) {  // binary, with a count that does not match the size
        const std::uint32_t n = stlCount(data);
        return fault(ERR_COUNT, byteRef(80),
                     "binary STL with a 'solid' header: " + std::to_string(n) + " triangles need " +
                         std::to_string(84 + 50 * static_cast<std::uint64_t>(n)) +
                         " bytes, the file has " + std::to_string(data.size()));
    }
    if (data.size() < 84)
        return fault(ERR_SYNTAX, byteRef(data.size()),
                     solid ? "binary STL with a 'solid' header, shorter than 84 bytes"
                           : "not text STL (no 'solid' at the start) and too short for binary STL");
    const std::uint32_t n = stlCount(data);
    return fault(ERR_COUNT, byteRef(80),
                 "not text STL (no 'solid' at the start), and as binary STL " + std::to_string(n) +
                     " triangles need " + std::to_string(84 + 50 * static_cast<std::uint64_t>(n)) +
                     " bytes, the file has " + std::to_string(data.size()));
}

// ---- PLY -----------------------------------------------------------------------------------

enum class PlyType { INT8, UINT8, INT16, UINT16, INT32, UINT32, FLOAT32, FLOAT64 };

bool plyType(std::string_view name, PlyType& t) {
    static const struct {
        const char* a;
        const char* b;
        PlyType t;
    } table[] = {{"char", "int8", PlyType::INT8},        {"uchar", "uint8", PlyType::UINT8},
                 {"short", "int16", PlyType::INT16},     {"ushort", "uint16", PlyType::UINT16},
                 {"int", "int32", PlyType::INT32},       {"uint", "uint32", PlyType::UINT32},
                 {"float", "float32", PlyType::FLOAT32}, {"double", "float64", PlyType::FLOAT64}};
    for (const auto& row : table)
        if (name == row.a || name == row.b) {
            t = row.t;
            return true;
        }
    return false;
}

std::size_t plySize(PlyType t) {
    switch (t) {
    case PlyType::INT8:
    case PlyType::UINT8: return 1;
    case PlyType::INT16:
    case PlyType::UINT16: return 2;
    case PlyType::INT32:
    case PlyType::UINT32:
    case PlyType::FLOAT32: return 4;
    case PlyType::FLOAT64: return 8;
    }
    return 8;  // not reached: every type is listed
}

bool plyIsInteger(PlyType t) { return t != PlyType::FLOAT32 && t != PlyType::FLOAT64; }

struct PlyProperty {
    std::string name;
    bool isList = false;
    PlyType countType = PlyType::UINT8;  // lists only
    PlyType type = PlyType::FLOAT32;     // the value, or a list's items
};

struct PlyElement {
    std::string name;
    long long count = 0;
    std::vector<PlyProperty> props;
    long headerLine = 0;
};

enum class PlyFormat { ASCII, LITTLE, BIG };

// One value read from the data: integer types keep their exact value, floating ones theirs.
struct PlyValue {
    bool isInteger = false;
    long long i = 0;
    Real r = 0;
    Real real() const { return isInteger ? static_cast<Real>(i) : r; }
};

// Reads the binary data of the elements; `at` is the offset of the next byte.
class PlyBinary {
public:
    PlyBinary(std::string_view data, std::size_t at, bool big) : data_(data), at_(at), big_(big) {}
    std::size_t offset() const { return at_; }
    std::size_t left() const { return data_.size() - at_; }
    bool read(PlyType t, PlyValue& v) {
        const std::size_t n = plySize(t);
        if (left() < n) return false;
        unsigned char b[8];
        std::memcpy(b, data_.data() + at_, n);
        at_ += n;
        if (big_) std::reverse(b, b + n);  // the bytes in little-endian order from here on
        std::uint64_t u = 0;
        for (std::size_t k = n; k-- > 0;) u = u << 8 | b[k];
        v.isInteger = plyIsInteger(t);
        switch (t) {
        case PlyType::INT8: v.i = static_cast<std::int8_t>(u); break;
        case PlyType::UINT8: v.i = static_cast<std::uint8_t>(u); break;
        case PlyType::INT16: v.i = static_cast<std::int16_t>(u); break;
        case PlyType::UINT16: v.i = static_cast<std::uint16_t>(u); break;
        case PlyType::INT32: v.i = static_cast<std::int32_t>(u); break;
        case PlyType::UINT32: v.i = static_cast<std::uint32_t>(u); break;
        case PlyType::FLOAT32: {
            const auto bits = static_cast<std::uint32_t>(u);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            v.r = f;
            break;
        }
        case PlyType::FLOAT64: std::memcpy(&v.r, &u, sizeof v.r); break;
        }
        return true;
    }

private:
    std::string_view data_;
    std::size_t at_;
    bool big_;
};

// The range of an integer type, for values read from text.
bool plyInRange(PlyType t, long long v) {
    switch (t) {
    case PlyType::INT8: return v >= INT8_MIN && v <= INT8_MAX;
    case PlyType::UINT8: return v >= 0 && v <= UINT8_MAX;
    case PlyType::INT16: return v >= INT16_MIN && v <= INT16_MAX;
    case PlyType::UINT16: return v >= 0 && v <= UINT16_MAX;
    case PlyType::INT32: return v >= INT32_MIN && v <= INT32_MAX;
    case PlyType::UINT32: return v >= 0 && v <= static_cast<long long>(UINT32_MAX);
    default: return true;
    }
}

// Parses the header up to "end_header"; `dataStart` is the offset of the first data byte and
// `dataLine` the number of the first data line.
Fault readPlyHeader(std::string_view data, PlyFormat& format, std::vector<PlyElement>& elements,
                    std::size_t& dataStart, long& dataLine) {
    Lines lines(data);
    std::string_view line;
    std::vector<std::string_view> tok;
    bool haveFormat = false;
    if (!lines.next(line) || (line != "ply" && line != "ply\r"))
        return fault(ERR_SYNTAX, lineRef(1), "expected 'ply'");
    while (true) {
        if (!lines.next(line))
            return fault(ERR_SYNTAX, lineRef(lines.number()), "the header has no 'end_header'");
        const std::string where = lineRef(lines.number());
        tokens(line, tok);
        if (tok.empty()) continue;
        const std::string_view key = tok[0];
        if (key == "comment" || key == "obj_info") continue;
        if (key == "end_header") {
            if (tok.size() != 1) return fault(ERR_SYNTAX, where, "text after 'end_header'");
            if (!haveFormat) return fault(ERR_SYNTAX, where, "the header has no 'format' line");
            break;
        }
        if (key == "format") {
            if (haveFormat || tok.size() != 3 || tok[2] != "1.0")
                return fault(ERR_SYNTAX, where, "expected one 'format <encoding> 1.0' line");
            if (tok[1] == "ascii")
                format = PlyFormat::ASCII;
            else if (tok[1] == "binary_little_endian")
                format = PlyFormat::LITTLE;
            else if (tok[1] == "binary_big_endian")
                format = PlyFormat::BIG;
            else
                return fault(ERR_SYNTAX, where, "unknown encoding " + shown(tok[1]));
            haveFormat = true;
        } else if (key == "element") {
            if (!haveFormat) return fault(ERR_SYNTAX, where, "'element' before 'format'");
            long long n;
            if (tok.size() != 3 || !parseInteger(tok[2], n))
                return fault(ERR_SYNTAX, where, "expected 'element <name> <count>'");
            if (n < 0 || n > MAX_COUNT)
                return fault(ERR_COUNT, where,
                             "element count " + std::string(tok[2]) + " out of range");
            for (const PlyElement& e : elements)
                if (e.name == tok[1])
                    return fault(ERR_SYNTAX, where, "a second element " + shown(tok[1]));
            elements.push_back(PlyElement{std::string(tok[1]), n, {}, lines.number()});
        } else if (key == "property") {
            if (elements.empty())
                return fault(ERR_SYNTAX, where, "'property' before any 'element'");
            PlyProperty p;
            if (tok.size() == 5 && tok[1] == "list") {
                p.isList = true;
                if (!plyType(tok[2], p.countType) || !plyIsInteger(p.countType))
                    return fault(ERR_SYNTAX, where, "a list count must have an integer type");
                if (!plyType(tok[3], p.type))
                    return fault(ERR_SYNTAX, where, "unknown property type " + shown(tok[3]));
                p.name = std::string(tok[4]);
            } else if (tok.size() == 3) {
                if (!plyType(tok[1], p.type))
                    return fault(ERR_SYNTAX, where, "unknown property type " + shown(tok[1]));
                p.name = std::string(tok[2]);
            } else {
                return fault(ERR_SYNTAX, where, "expected 'property <type> <name>' or a list");
            }
            elements.back().props.push_back(p);
        } else {
            return fault(ERR_SYNTAX, where, "unknown header line " + shown(key));
        }
    }
    dataStart = lines.offset();
    dataLine = lines.number() + 1;
    return Fault{};
}

// What the reader takes from the vertex and face elements.
struct PlyRoles {
    int x = -1, y = -1, z = -1;  // vertex properties
    int indices = -1;            // face list "vertex_indices" or "vertex_index"
    int flag = -1;               // face scalar "flag" of an integer type
};

Fault readPly(std::string_view data, Arrays& a) {
    PlyFormat format = PlyFormat::ASCII;
    std::vector<PlyElement> elements;
    std::size_t dataStart = 0;
    long dataLine = 0;
    if (Fault f = readPlyHeader(data, format, elements, dataStart, dataLine); f.code) return f;

    PlyRoles roles;
    long long nVertex = 0, nFace = 0;
    bool haveVertex = false;
    for (const PlyElement& e : elements) {
        const std::string where = lineRef(e.headerLine);
        for (int k = 0; k < static_cast<int>(e.props.size()); ++k) {
            const PlyProperty& p = e.props[k];
            if (e.name == "vertex" && !p.isList) {
                if (p.name == "x") roles.x = k;
                if (p.name == "y") roles.y = k;
                if (p.name == "z") roles.z = k;
            }
            if (e.name == "face" && p.isList && roles.indices < 0 &&
                (p.name == "vertex_indices" || p.name == "vertex_index")) {
                if (!plyIsInteger(p.type))
                    return fault(ERR_SYNTAX, where, "face indices must have an integer type");
                roles.indices = k;
            }
            if (e.name == "face" && !p.isList && p.name == "flag" && plyIsInteger(p.type))
                roles.flag = k;
        }
        if (e.name == "vertex") {
            if (roles.x < 0 || roles.y < 0 || roles.z < 0)
                return fault(ERR_SYNTAX, where, "the vertex element lacks x, y or z");
            nVertex = e.count;
            haveVertex = true;
        }
        if (e.name == "face") {
            if (roles.indices < 0)
                return fault(ERR_SYNTAX, where, "the face element has no list 'vertex_indices'");
            if (!haveVertex)
                return fault(ERR_SYNTAX, where, "the face element comes before the vertices");
            nFace = e.count;
        }
    }

    // Check every count against the bytes left before anything is allocated: an element
    // instance takes at least its fixed-size properties (binary) or one token and a separator
    // per property (text).
    const std::size_t bytes = data.size() - dataStart;
    long double need = 0;
    for (const PlyElement& e : elements) {
        std::size_t minSize = 0;
        for (const PlyProperty& p : e.props)
            minSize += format == PlyFormat::ASCII ? 2 : plySize(p.isList ? p.countType : p.type);
        need += static_cast<long double>(e.count) * minSize;
        if (need > static_cast<long double>(bytes) + 1)
            return fault(ERR_COUNT, lineRef(e.headerLine),
                         "element " + shown(e.name) + " count " + std::to_string(e.count) +
                             " is larger than the file can hold");
    }
    a.xyz.reserve(3 * static_cast<std::size_t>(nVertex));
    a.corners.reserve(3 * static_cast<std::size_t>(nFace));
    if (roles.flag >= 0) a.flags.reserve(static_cast<std::size_t>(nFace));

    PlyBinary bin(data, dataStart, format == PlyFormat::BIG);
    Lines lines(data, dataStart, dataLine);
    std::string_view line;
    std::vector<std::string_view> tok;
    std::vector<int> poly;
    std::vector<PlyValue> scalars;
    for (const PlyElement& e : elements) {
        const bool isVertex = e.name == "vertex", isFace = e.name == "face";
        if (e.props.empty()) continue;  // nothing to read, however many instances
        scalars.assign(e.props.size(), PlyValue{});
        for (long long n = 0; n < e.count; ++n) {
            std::size_t t = 0;  // next token (text)
            std::string where;
            if (format == PlyFormat::ASCII) {
                do {
                    if (!lines.next(line))
                        return fault(ERR_SYNTAX, lineRef(lines.number() + 1),
                                     "the file ends in element " + shown(e.name));
                    tokens(line, tok);
                } while (tok.empty());
                where = lineRef(lines.number());
            } else {
                where = byteRef(bin.offset());
            }
            // One value of type `ty`: from the next token or the next bytes.
            auto value = [&](PlyType ty, PlyValue& v) -> Fault {
                if (format != PlyFormat::ASCII) {
                    if (!bin.read(ty, v))
                        return fault(ERR_SYNTAX, byteRef(bin.offset()),
                                     "the file ends in element " + shown(e.name));
                    return Fault{};
                }
                if (t >= tok.size())
                    return fault(ERR_SYNTAX, where, "too few values for element " + shown(e.name));
                const std::string_view s = tok[t++];
                v.isInteger = plyIsInteger(ty);
                if (v.isInteger ? !parseInteger(s, v.i) : !parseReal(s, v.r))
                    return fault(ERR_SYNTAX, where,
                                 (v.isInteger ? "not an integer: " : "not a number: ") + shown(s));
                if (v.isInteger && !plyInRange(ty, v.i))
                    return fault(ERR_VALUE, where, shown(s) + " does not fit its type");
                return Fault{};
            };
            for (int k = 0; k < static_cast<int>(e.props.size()); ++k) {
                const PlyProperty& p = e.props[k];
                if (!p.isList) {
                    if (Fault f = value(p.type, scalars[k]); f.code) return f;
                    continue;
                }
                PlyValue count;
                if (Fault f = value(p.countType, count); f.code) return f;
                if (count.i < 0)
                    return fault(ERR_COUNT, where,
                                 "negative list length " + std::to_string(count.i));
                const bool isCorners = isFace && k == roles.indices;
                if (format != PlyFormat::ASCII &&
                    static_cast<long double>(count.i) * plySize(p.type) > bin.left())
                    return fault(
                        ERR_SYNTAX, where,
                        "a list of " + std::to_string(count.i) + " values runs past the end");
                if (format == PlyFormat::ASCII &&
                    static_cast<std::size_t>(count.i) > tok.size() - t)
                    return fault(ERR_SYNTAX, where, "too few values for element " + shown(e.name));
                if (isCorners) {
                    if (count.i < 3) return fault(ERR_SYNTAX, where, "a face needs three corners");
                    poly.clear();
                }
                for (long long j = 0; j < count.i; ++j) {
                    PlyValue item;
                    if (Fault f = value(p.type, item); f.code) return f;
                    if (!isCorners) continue;
                    if (item.i < 0 || item.i >= nVertex)
                        return fault(ERR_INDEX, where,
                                     "vertex index " + std::to_string(item.i) + " out of range (" +
                                         std::to_string(nVertex) + " vertices)");
                    poly.push_back(static_cast<int>(item.i));
                }
                if (isCorners) {
                    if (repeatsCorner(poly))
                        return fault(ERR_INDEX, where, "a face repeats a corner");
                    if (!fanFits(a, poly.size()))
                        return fault(ERR_COUNT, where, "too many triangles");
                }
            }
            if (format == PlyFormat::ASCII && t != tok.size())
                return fault(ERR_SYNTAX, where, "too many values for element " + shown(e.name));
            if (isVertex) {
                const Real v[3] = {scalars[roles.x].real(), scalars[roles.y].real(),
                                   scalars[roles.z].real()};
                if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
                    return fault(ERR_VALUE, where, "a coordinate is NaN or infinite");
                a.xyz.insert(a.xyz.end(), v, v + 3);
            } else if (isFace) {
                const std::size_t before = a.corners.size();
                addFan(poly, a);
                if (roles.flag >= 0) {
                    const long long fl = scalars[roles.flag].i;
                    if (fl < INT_MIN || fl > INT_MAX)
                        return fault(ERR_VALUE, where, "flag out of range");
                    a.flags.insert(a.flags.end(), (a.corners.size() - before) / 3,
                                   static_cast<int>(fl));
                }
            }
        }
    }
    if (format == PlyFormat::ASCII) {
        while (lines.next(line)) {
            tokens(line, tok);
            if (!tok.empty())
                return fault(ERR_SYNTAX, lineRef(lines.number()), "text after the last element");
        }
    } else if (bin.left() != 0) {
        return fault(ERR_SYNTAX, byteRef(bin.offset()),
                     std::to_string(bin.left()) + " bytes after the last element");
    }
    return Fault{};
}

// ---- choosing a reader -----------------------------------------------------------------------

enum class Format { UNKNOWN, TRI, OFF, OBJ, STL, PLY };

std::string lowerExtension(const char* fname) {
    std::string ext = std::filesystem::path(fname).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

Format byExtension(const char* fname) {
    const std::string ext = lowerExtension(fname);
    if (ext == ".tri") return Format::TRI;
    if (ext == ".off") return Format::OFF;
    if (ext == ".obj") return Format::OBJ;
    if (ext == ".stl") return Format::STL;
    if (ext == ".ply") return Format::PLY;
    return Format::UNKNOWN;
}

// The first word of the file after blanks and '#' comments.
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

// Signatures a file carries decide first: "ply", an OFF keyword (OFF, COFF, NOFF, ...), a
// "solid" line or a binary STL size; then the extension.
Format chooseFormat(const char* fname, std::string_view data) {
    if (data.substr(0, 4) == "ply\n" || data.substr(0, 5) == "ply\r\n") return Format::PLY;
    const Format ext = byExtension(fname);
    if (ext == Format::STL) return Format::STL;
    const std::string_view word = firstWord(data);
    if (word.size() >= 3 && word.size() <= 6 && word.substr(word.size() - 3) == "OFF")
        return Format::OFF;
    if (equalsNoCase(word, "solid") || isBinaryStl(data)) return Format::STL;
    return ext;
}

// ---- writing ---------------------------------------------------------------------------------

// The mesh as arrays: positions in node-array order, corners as node-array indices.
bool meshArrays(const tri_mesh& m, Arrays& a, std::string& why) {
    const int nNode = m.getnNode(), nTri = m.getnTri();
    if ((nNode > 0 && m.getNodePtr(0) == nullptr) || (nTri > 0 && m.getTriPtr(0) == nullptr)) {
        why = "the mesh has counts but no arrays";
        return false;
    }
    a.xyz.resize(3 * static_cast<std::size_t>(nNode));
    for (int k = 0; k < nNode; ++k) {
        const tri_node* nd = m.getNodePtr(k);
        a.xyz[3 * k] = nd->getx();
        a.xyz[3 * k + 1] = nd->gety();
        a.xyz[3 * k + 2] = nd->getz();
    }
    a.corners.resize(3 * static_cast<std::size_t>(nTri));
    a.flags.resize(static_cast<std::size_t>(nTri));
    const tri_node* first = nNode > 0 ? m.getNodePtr(0) : nullptr;
    const std::less<const tri_node*> before;
    for (int t = 0; t < nTri; ++t) {
        const tri_face* f = m.getTriPtr(t);
        for (int j = 0; j < 3; ++j) {
            const tri_node* nd = f->getNode(j);
            if (nd == nullptr || first == nullptr || before(nd, first) ||
                !before(nd, first + nNode)) {
                why = "triangle " + std::to_string(t) + " lacks a corner of this mesh";
                return false;
            }
            a.corners[3 * static_cast<std::size_t>(t) + j] = static_cast<int>(nd - first);
        }
        a.flags[t] = f->getFlag();
    }
    return true;
}

// Shortest text of a double that reads back as the same bits: 17 significant digits.
void appendReal(std::string& out, Real v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}

void appendInt(std::string& out, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Append `prefix`, the three values separated by blanks (the ints shifted by `offset`) and a
// newline: the point and face lines of the text writers.
void appendRealLine(std::string& out, const char* prefix, const Real* v) {
    out += prefix;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out += ' ';
        appendReal(out, v[i]);
    }
    out += '\n';
}

void appendIntLine(std::string& out, const char* prefix, const int* v, long long offset) {
    out += prefix;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out += ' ';
        appendInt(out, v[i] + offset);
    }
    out += '\n';
}

std::string offText(const Arrays& a) {
    std::string s = "OFF\n";
    appendInt(s, a.nodeCount());
    s += ' ';
    appendInt(s, a.triCount());
    s += " 0\n";
    for (std::size_t k = 0; k < a.xyz.size(); k += 3) appendRealLine(s, "", &a.xyz[k]);
    for (std::size_t t = 0; t < a.corners.size(); t += 3) appendIntLine(s, "3 ", &a.corners[t], 0);
    return s;
}

std::string objText(const Arrays& a) {
    std::string s = "# ";
    appendInt(s, a.nodeCount());
    s += " vertices, ";
    appendInt(s, a.triCount());
    s += " triangles\n";
    for (std::size_t k = 0; k < a.xyz.size(); k += 3) appendRealLine(s, "v ", &a.xyz[k]);
    for (std::size_t t = 0; t < a.corners.size(); t += 3) appendIntLine(s, "f ", &a.corners[t], 1);
    return s;
}

void appendLE(std::string& out, std::uint64_t bits, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(bits >> (8 * k) & 0xff);
}

// Binary little-endian PLY with double coordinates and int indices; a face property "flag"
// only when some triangle's flag is not 0.
std::string plyBinary(const Arrays& a) {
    const bool withFlags =
        std::any_of(a.flags.begin(), a.flags.end(), [](int f) { return f != 0; });
    std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex ";
    appendInt(s, a.nodeCount());
    s += "\nproperty double x\nproperty double y\nproperty double z\nelement face ";
    appendInt(s, a.triCount());
    s += "\nproperty list uchar int vertex_indices\n";
    if (withFlags) s += "property int flag\n";
    s += "end_header\n";
    s.reserve(s.size() + 8 * a.xyz.size() + 13 * static_cast<std::size_t>(a.triCount()) +
              (withFlags ? 4 * a.flags.size() : 0));
    for (Real v : a.xyz) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        appendLE(s, bits, 8);
    }
    for (int t = 0; t < a.triCount(); ++t) {
        s += static_cast<char>(3);
        for (int j = 0; j < 3; ++j)
            appendLE(s, static_cast<std::uint32_t>(a.corners[3 * static_cast<std::size_t>(t) + j]),
                     4);
        if (withFlags) appendLE(s, static_cast<std::uint32_t>(a.flags[t]), 4);
    }
    return s;
}

bool writeWholeFile(const char* fname, const std::string& content) {
    std::ofstream out(fname, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    return !out.fail();
}

}  // namespace

int tri_mesh::importFromFile(const char* fname, bool verbose) {
    if (fname == nullptr) {
        std::cerr << "importFromFile: no file name\n";
        return ERR_OPEN;
    }
    std::string data;
    std::string why;
    try {
        if (!readWholeFile(fname, data, why)) {
            report(fname, why);
            return ERR_OPEN;
        }
    } catch (const std::bad_alloc&) {
        report(fname, "out of memory");
        return ERR_MEMORY;
    }
    const Format format = chooseFormat(fname, data);
    if (format == Format::TRI || format == Format::OFF) std::string().swap(data);  // read again
    switch (format) {
    case Format::TRI: return importFromTriFile(fname, verbose);
    case Format::OFF: return importFromOffFile(fname, verbose);
    case Format::UNKNOWN:
        report(fname, "cannot tell the format (known: .tri, .off, .obj, .stl, .ply)");
        return ERR_FORMAT;
    default: break;
    }

    Arrays a;
    Fault f;
    int dropped = 0;
    try {
        if (format == Format::OBJ)
            f = readObj(data, a);
        else if (format == Format::STL)
            f = readStl(data, a, dropped);
        else
            f = readPly(data, a);
    } catch (const std::bad_alloc&) {
        f = Fault{ERR_MEMORY, "", "out of memory"};
    }
    if (f.code != 0) {
        report(fname, f);
        return f.code;
    }
    const int rc = importFromArrays(a.nodeCount(), a.xyz.data(), a.triCount(), a.corners.data(),
                                    a.flags.empty() ? nullptr : a.flags.data());
    if (rc != 0) return rc;
    if (verbose) {
        printSummary(std::cout);
        if (dropped > 0)
            std::cout << dropped << " facets without area (corners at one position) left out\n";
    }
    return 0;
}

int tri_mesh::exportToFile(const char* fname, bool verbose) const {
    if (fname == nullptr) {
        std::cerr << "exportToFile: no file name\n";
        return ERR_OPEN;
    }
    const Format format = byExtension(fname);
    if (format == Format::TRI) {
        // The tri writer reports a file it cannot write but returns nothing: try it first.
        if (!std::ofstream(fname, std::ios::app)) {
            report(fname, "cannot write the file");
            return ERR_OPEN;
        }
        exportToTriFile(fname, 0, verbose);
        return 0;
    }
    if (format != Format::OFF && format != Format::OBJ && format != Format::PLY) {
        report(fname, "cannot tell the format to write (known: .tri, .off, .obj, .ply)");
        return ERR_FORMAT;
    }
    Arrays a;
    std::string why;
    std::string content;
    try {
        if (!meshArrays(*this, a, why)) {
            report(fname, why);
            return ERR_FORMAT;
        }
        content = format == Format::OFF   ? offText(a)
                  : format == Format::OBJ ? objText(a)
                                          : plyBinary(a);
    } catch (const std::bad_alloc&) {
        report(fname, "out of memory for writing the mesh");
        return ERR_MEMORY;
    }
    if (!writeWholeFile(fname, content)) {
        report(fname, "cannot write the file");
        return ERR_OPEN;
    }
    if (verbose) printSummary(std::cout);
    return 0;
}

}  // namespace Ostrel
