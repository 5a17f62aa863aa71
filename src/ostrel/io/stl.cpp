// The STL format, reader and writers. Binary: an 80-byte header, a little-endian uint32 count n,
// then n records of 50 bytes (normal, three corners as little-endian float32, a 16-bit
// attribute). Text: "solid [name]", facets "facet normal nx ny nz / outer loop / vertex x y z
// (three times) / endloop / endfacet", "endsolid [name]"; several solids may follow one another.
// STL has no shared nodes: the reader welds corners at one exact position into one node.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/io/formats.h"

namespace Ostrel {
namespace io {

namespace {

// Corners are welded by exact position: one node per distinct (x, y, z), numbered in order of
// first appearance; -0 and +0 are the same position. The nodes are found through an open
// addressing table of node numbers over the positions already in the arrays, at most half
// full: no allocation per node.
class Welder {
public:
    Welder(MeshArrays& a, std::size_t expectedCorners) : a_(a) { resize(expectedCorners / 3); }
    int node(Real x, Real y, Real z) {
        const Real p[3] = {x + 0.0, y + 0.0, z + 0.0};  // -0 becomes +0
        std::size_t at = hashOf(p) & mask_;
        for (; slot_[at] >= 0; at = (at + 1) & mask_) {
            const Real* q = &a_.xyz[3 * static_cast<std::size_t>(slot_[at])];
            if (q[0] == p[0] && q[1] == p[1] && q[2] == p[2]) return slot_[at];
        }
        const int k = a_.nodeCount();
        a_.xyz.insert(a_.xyz.end(), p, p + 3);
        slot_[at] = k;
        if (2 * (static_cast<std::size_t>(k) + 1) > slot_.size()) resize(2 * (k + 1));
        return k;
    }
    // Adds a facet, or leaves it out (and counts it) when two corners weld to one node: a
    // facet without area has no place in the mesh.
    void facet(const int c[3]) {
        if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0])
            ++a_.dropped;
        else
            a_.corners.insert(a_.corners.end(), c, c + 3);
    }

private:
    static std::size_t hashOf(const Real* p) {
        std::uint64_t h = 0;
        for (int j = 0; j < 3; ++j) {
            std::uint64_t bits;
            std::memcpy(&bits, &p[j], sizeof bits);
            h = (h ^ bits) * 0x9e3779b97f4a7c15ULL;
            h ^= h >> 29;
        }
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
    // A table for at least `nodes` nodes, holding the nodes made so far.
    void resize(std::size_t nodes) {
        std::size_t size = 16;
        while (size < 2 * nodes) size *= 2;
        std::vector<std::int32_t> slot(size, -1);
        slot_.swap(slot);
        mask_ = size - 1;
        const int n = a_.nodeCount();
        for (int k = 0; k < n; ++k) {
            std::size_t at = hashOf(&a_.xyz[3 * static_cast<std::size_t>(k)]) & mask_;
            while (slot_[at] >= 0) at = (at + 1) & mask_;
            slot_[at] = k;
        }
    }

    MeshArrays& a_;
    std::vector<std::int32_t> slot_;  // node number, or -1 for an empty slot
    std::size_t mask_ = 0;
};

std::uint32_t uint32LE(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float floatLE(const unsigned char* p) {
    const std::uint32_t bits = uint32LE(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t stlCount(std::string_view data) {
    return uint32LE(reinterpret_cast<const unsigned char*>(data.data()) + 80);
}

std::uint64_t stlSize(std::uint32_t n) { return 84 + 50 * static_cast<std::uint64_t>(n); }

Fault readStlBinary(std::string_view data, MeshArrays& a) {
    const std::uint32_t n = stlCount(data);
    if (const Fault f = stlCountFault(data, data.size()); f.code != 0) return f;
    Welder weld(a, 3u * n);
    a.corners.reserve(3u * n);
    const auto* base = reinterpret_cast<const unsigned char*>(data.data());
    for (std::uint32_t t = 0; t < n; ++t) {
        const std::size_t rec = 84 + 50 * static_cast<std::size_t>(t);
        if (a.progress != nullptr) a.progress->at(rec);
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
        weld.facet(c);
    }
    return Fault{};
}

// The text reader's place in the grammar: what the next line must be.
enum class StlState { OUTSIDE, SOLID, FACET, LOOP, ENDLOOP, ENDFACET };

struct StlText {
    StlState state = StlState::OUTSIDE;
    int corner[3] = {0, 0, 0};
    int nVertex = 0;
    bool anySolid = false;
};

Fault expected(const std::string& where, const char* what, std::string_view found) {
    return fault(ERR_SYNTAX, where, std::string("expected ") + what + ", found " + quoted(found));
}

// A "vertex x y z" line inside a loop.
Fault readStlVertex(const std::string& where, const std::vector<std::string_view>& tok,
                    Welder& weld, MeshArrays& a, StlText& s) {
    if (tok.size() != 4) return fault(ERR_SYNTAX, where, "expected 'vertex x y z'");
    Real v[3];
    for (int i = 0; i < 3; ++i)
        if (parseReal(tok[i + 1], v[i]) == Parse::NOT_NUMBER)
            return fault(ERR_SYNTAX, where, "not a number: " + quoted(tok[i + 1]));
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        return fault(ERR_VALUE, where, "a coordinate is NaN or infinite");
    if (a.nodeCount() >= MAX_COUNT) return fault(ERR_COUNT, where, "too many vertices");
    s.corner[s.nVertex++] = weld.node(v[0], v[1], v[2]);
    if (s.nVertex == 3) s.state = StlState::ENDLOOP;
    return Fault{};
}

// One line of text STL, keywords in any letter case.
Fault readStlLine(const std::string& where, const std::vector<std::string_view>& tok, Welder& weld,
                  MeshArrays& a, StlText& s) {
    const std::string_view key = tok[0];
    switch (s.state) {
    case StlState::OUTSIDE:
        if (!equalsNoCase(key, "solid")) return expected(where, "'solid'", key);
        s.state = StlState::SOLID;
        s.anySolid = true;
        return Fault{};
    case StlState::SOLID:
        if (equalsNoCase(key, "endsolid")) {
            s.state = StlState::OUTSIDE;
            return Fault{};
        }
        if (!equalsNoCase(key, "facet")) return expected(where, "'facet' or 'endsolid'", key);
        if (tok.size() != 5 || !equalsNoCase(tok[1], "normal"))
            return fault(ERR_SYNTAX, where, "expected 'facet normal nx ny nz'");
        for (int i = 2; i < 5; ++i) {
            Real r;
            if (parseReal(tok[i], r) == Parse::NOT_NUMBER)
                return fault(ERR_SYNTAX, where, "not a number: " + quoted(tok[i]));
        }
        s.state = StlState::FACET;
        return Fault{};
    case StlState::FACET:
        if (!equalsNoCase(key, "outer") || tok.size() != 2 || !equalsNoCase(tok[1], "loop"))
            return expected(where, "'outer loop'", key);
        s.state = StlState::LOOP;
        s.nVertex = 0;
        return Fault{};
    case StlState::LOOP:
        if (!equalsNoCase(key, "vertex")) return expected(where, "'vertex'", key);
        return readStlVertex(where, tok, weld, a, s);
    case StlState::ENDLOOP:
        if (!equalsNoCase(key, "endloop") || tok.size() != 1)
            return expected(where, "'endloop' after three vertices", key);
        s.state = StlState::ENDFACET;
        return Fault{};
    case StlState::ENDFACET:
        if (!equalsNoCase(key, "endfacet") || tok.size() != 1)
            return expected(where, "'endfacet'", key);
        if (a.triCount() >= MAX_COUNT) return fault(ERR_COUNT, where, "too many triangles");
        weld.facet(s.corner);
        s.state = StlState::SOLID;
        return Fault{};
    }
    return Fault{};
}

Fault readStlText(std::string_view text, MeshArrays& a) {
    Lines lines(text);
    lines.watch(a.progress);
    std::vector<std::string_view> tok;
    Welder weld(a, 0);
    StlText s;
    while (lines.nextFields(tok)) {
        Fault f = readStlLine(lineRef(lines.number()), tok, weld, a, s);
        if (f.code != 0) return f;
    }
    if (!s.anySolid) return fault(ERR_SYNTAX, lineRef(lines.number()), "no 'solid' in the file");
    if (s.state != StlState::OUTSIDE)
        return fault(ERR_SYNTAX, lineRef(lines.number()), "the file ends inside a solid");
    return Fault{};
}

// Why data that is neither text STL nor binary STL of the right size is refused.
Fault notStl(std::string_view data, bool solid) {
    if (solid && data.size() >= 84) {  // binary, with a count that does not match the size
        const std::uint32_t n = stlCount(data);
        return fault(ERR_COUNT, byteRef(80),
                     "binary STL with a 'solid' header: " + std::to_string(n) + " triangles need " +
                         std::to_string(stlSize(n)) + " bytes, the file has " +
                         std::to_string(data.size()));
    }
    if (data.size() < 84)
        return fault(ERR_SYNTAX, byteRef(data.size()),
                     solid ? "binary STL with a 'solid' header, shorter than 84 bytes"
                           : "not text STL (no 'solid' at the start) and too short for binary STL");
    const std::uint32_t n = stlCount(data);
    return fault(ERR_COUNT, byteRef(80),
                 "not text STL (no 'solid' at the start), and as binary STL " + std::to_string(n) +
                     " triangles need " + std::to_string(stlSize(n)) + " bytes, the file has " +
                     std::to_string(data.size()));
}

void appendLE(std::string& out, std::uint32_t bits) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>(bits >> (8 * k) & 0xff);
}

// The unit normal of triangle t by the right-hand rule, zero for one without area.
std::array<Real, 3> facetNormal(const MeshArrays& a, std::size_t t) {
    const Real* p[3];
    for (int j = 0; j < 3; ++j) p[j] = &a.xyz[3 * static_cast<std::size_t>(a.corners[3 * t + j])];
    const Real u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const Real v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    std::array<Real, 3> n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                             u[0] * v[1] - u[1] * v[0]};
    const Real len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0 && std::isfinite(len))
        for (Real& c : n) c = c / len + 0.0;  // no -0 in the text
    else
        n = {0, 0, 0};
    return n;
}

}  // namespace

// A file is binary STL when its size is what its triangle count says; text when it begins with
// "solid" and has no NUL byte in its first 4 KiB (binary data nearly always has one early: a
// 0.0, the attribute); else binary STL again when fewer than 50 bytes (less than a facet)
// follow the facets its count says, which are read and the rest ignored.
Fault readStl(std::string_view data, MeshArrays& a) {
    if (isBinaryStlSize(data)) return readStlBinary(data, a);
    std::size_t i = 0;
    while (i < data.size() && (isBlank(data[i]) || data[i] == '\n')) ++i;
    const bool solid = data.size() - i >= 5 && equalsNoCase(data.substr(i, 5), "solid");
    const bool binary = data.substr(0, 4096).find('\0') != std::string_view::npos;
    if (solid && !binary) return readStlText(data, a);
    // Binary STL followed by a few bytes (fewer than a facet): the facets the header counts.
    if (data.size() >= 84 && data.size() > stlSize(stlCount(data)) &&
        data.size() - stlSize(stlCount(data)) < 50)
        return readStlBinary(data, a);
    return notStl(data, solid);
}

Fault stlFits(const MeshArrays& a) {
    for (std::size_t i = 0; i < a.xyz.size(); ++i)
        if (std::fabs(a.xyz[i]) > FLT_MAX)
            return fault(ERR_VALUE, "",
                         "node " + std::to_string(i / 3) + ": coordinate " + std::to_string(i % 3) +
                             " does not fit a 32-bit float");
    return Fault{};
}

std::string stlBinary(const MeshArrays& a) {
    std::string s = "binary STL of a triangle mesh";
    s.resize(80, ' ');
    appendLE(s, static_cast<std::uint32_t>(a.triCount()));
    s.reserve(s.size() + 50 * static_cast<std::size_t>(a.triCount()));
    for (std::size_t t = 0; t < static_cast<std::size_t>(a.triCount()); ++t) {
        const std::array<Real, 3> n = facetNormal(a, t);
        float v[12];
        for (int c = 0; c < 3; ++c) v[c] = static_cast<float>(n[static_cast<std::size_t>(c)]);
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < 3; ++c)
                v[3 + 3 * j + c] = static_cast<float>(
                    a.xyz[3 * static_cast<std::size_t>(a.corners[3 * t + j]) + c]);
        for (float f : v) {
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            appendLE(s, bits);
        }
        s.append(2, '\0');  // attribute
    }
    return s;
}

std::string stlText(const MeshArrays& a) {
    std::string s = "solid mesh\n";
    for (std::size_t t = 0; t < static_cast<std::size_t>(a.triCount()); ++t) {
        const std::array<Real, 3> n = facetNormal(a, t);
        appendLine(s, "  facet normal ", n.data());
        s += "    outer loop\n";
        for (int j = 0; j < 3; ++j)
            appendLine(s, "      vertex ",
                       &a.xyz[3 * static_cast<std::size_t>(a.corners[3 * t + j])]);
        s += "    endloop\n  endfacet\n";
    }
    s += "endsolid mesh\n";
    return s;
}

Fault stlCountFault(std::string_view head, std::uint64_t size) {
    if (head.size() < 84 || size != stlSize(stlCount(head))) return Fault{};
    const std::uint32_t n = stlCount(head);
    if (n > static_cast<std::uint32_t>(MAX_COUNT))
        return fault(ERR_COUNT, byteRef(80), std::to_string(n) + " triangles are too many");
    return Fault{};
}

bool isBinaryStlSize(std::string_view data) {
    return data.size() >= 84 && data.size() == stlSize(stlCount(data));
}

}  // namespace io
}  // namespace Ostrel
