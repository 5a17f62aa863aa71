// The PLY format, reader and writer: ascii, binary_little_endian and binary_big_endian 1.0; the
// reader takes x, y, z of element "vertex", the corner list of element "face" (or, without one,
// the triangle strips of element "tristrips") and an integer face property "flag", in any order
// of the elements, and skips every other element and property; the writer writes binary
// little-endian.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/io/formats.h"

namespace Ostrel {
namespace io {

namespace {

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
    long long headerLine = 0;
};

enum class PlyFormat { ASCII, LITTLE, BIG };

struct PlyHeader {
    PlyFormat format = PlyFormat::ASCII;
    bool haveFormat = false;
    std::vector<PlyElement> elements;
    std::size_t dataStart = 0;  // offset of the first data byte
    long long dataLine = 0;     // number of the first data line
};

// One value read from the data: integer types keep their exact value, floating ones theirs.
struct PlyValue {
    bool isInteger = false;
    long long i = 0;
    Real r = 0;
    Real real() const { return isInteger ? static_cast<Real>(i) : r; }
};

// The header line "property <type> <name>" or "property list <count type> <type> <name>".
Fault readPlyProperty(const std::string& where, const std::vector<std::string_view>& tok,
                      PlyProperty& p) {
    if (tok.size() == 5 && tok[1] == "list") {
        p.isList = true;
        if (!plyType(tok[2], p.countType) || !plyIsInteger(p.countType))
            return fault(ERR_SYNTAX, where, "a list count must have an integer type");
        if (!plyType(tok[3], p.type))
            return fault(ERR_SYNTAX, where, "unknown property type " + quoted(tok[3]));
        p.name = std::string(tok[4]);
    } else if (tok.size() == 3) {
        if (!plyType(tok[1], p.type))
            return fault(ERR_SYNTAX, where, "unknown property type " + quoted(tok[1]));
        p.name = std::string(tok[2]);
    } else {
        return fault(ERR_SYNTAX, where, "expected 'property <type> <name>' or a list");
    }
    return Fault{};
}

// One header line other than "ply", "comment", "obj_info" and "end_header".
Fault readPlyHeaderLine(long long line, const std::vector<std::string_view>& tok, PlyHeader& h) {
    const std::string where = lineRef(line);
    const std::string_view key = tok[0];
    if (key == "format") {
        if (h.haveFormat || tok.size() != 3 || tok[2] != "1.0")
            return fault(ERR_SYNTAX, where, "expected one 'format <encoding> 1.0' line");
        if (tok[1] == "ascii")
            h.format = PlyFormat::ASCII;
        else if (tok[1] == "binary_little_endian")
            h.format = PlyFormat::LITTLE;
        else if (tok[1] == "binary_big_endian")
            h.format = PlyFormat::BIG;
        else
            return fault(ERR_SYNTAX, where, "unknown encoding " + quoted(tok[1]));
        h.haveFormat = true;
    } else if (key == "element") {
        if (!h.haveFormat) return fault(ERR_SYNTAX, where, "'element' before 'format'");
        long long n;
        if (tok.size() != 3 || parseInteger(tok[2], n) != Parse::OK)
            return fault(ERR_SYNTAX, where, "expected 'element <name> <count>'");
        if (n < 0 || n > MAX_COUNT)
            return fault(ERR_COUNT, where,
                         "element count " + std::string(tok[2]) + " out of range");
        for (const PlyElement& e : h.elements)
            if (e.name == tok[1])
                return fault(ERR_SYNTAX, where, "a second element " + quoted(tok[1]));
        h.elements.push_back(PlyElement{std::string(tok[1]), n, {}, line});
    } else if (key == "property") {
        if (h.elements.empty()) return fault(ERR_SYNTAX, where, "'property' before any 'element'");
        PlyProperty p;
        Fault f = readPlyProperty(where, tok, p);
        if (f.code != 0) return f;
        h.elements.back().props.push_back(p);
    } else {
        return fault(ERR_SYNTAX, where, "unknown header line " + quoted(key));
    }
    return Fault{};
}

// The header up to "end_header".
Fault readPlyHeader(std::string_view data, PlyHeader& h) {
    Lines lines(data);
    std::string_view line;
    std::vector<std::string_view> tok;
    if (!lines.next(line) || (line != "ply" && line != "ply\r"))
        return fault(ERR_SYNTAX, lineRef(1), "expected 'ply'");
    while (true) {
        if (!lines.next(line))
            return fault(ERR_SYNTAX, lineRef(lines.number()), "the header has no 'end_header'");
        const std::string where = lineRef(lines.number());
        if (splitFields(line, tok) == 0) continue;
        if (tok[0] == "comment" || tok[0] == "obj_info") continue;
        if (tok[0] == "end_header") {
            if (tok.size() != 1) return fault(ERR_SYNTAX, where, "text after 'end_header'");
            if (!h.haveFormat) return fault(ERR_SYNTAX, where, "the header has no 'format' line");
            break;
        }
        Fault f = readPlyHeaderLine(lines.number(), tok, h);
        if (f.code != 0) return f;
    }
    h.dataStart = lines.offset();
    h.dataLine = lines.number() + 1;
    return Fault{};
}

// What the reader takes from the vertex and face elements (or, without a face element, the
// triangle strips of element "tristrips").
struct PlyRoles {
    int x = -1, y = -1, z = -1;  // vertex properties
    int indices = -1;            // face (or tristrips) list "vertex_indices" or "vertex_index"
    int flag = -1;               // face scalar "flag" of an integer type
    long long nVertex = 0, nFace = 0;
    std::string corners = "face";  // the element whose list gives the triangles
};

bool isIndexList(const PlyProperty& p) {
    return p.isList && (p.name == "vertex_indices" || p.name == "vertex_index");
}

Fault findPlyRoles(const PlyHeader& h, PlyRoles& roles) {
    bool haveFace = false;
    for (const PlyElement& e : h.elements) haveFace = haveFace || e.name == "face";
    if (!haveFace) roles.corners = "tristrips";
    for (const PlyElement& e : h.elements) {
        const std::string where = lineRef(e.headerLine);
        for (int k = 0; k < static_cast<int>(e.props.size()); ++k) {
            const PlyProperty& p = e.props[k];
            if (e.name == "vertex" && !p.isList) {
                if (p.name == "x") roles.x = k;
                if (p.name == "y") roles.y = k;
                if (p.name == "z") roles.z = k;
            }
            if (e.name == roles.corners && isIndexList(p) && roles.indices < 0) {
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
            roles.nVertex = e.count;
        }
        if (e.name == roles.corners) {
            if (roles.indices < 0)
                return fault(ERR_SYNTAX, where,
                             "the " + e.name + " element has no list 'vertex_indices'");
            roles.nFace = e.count;
        }
    }
    return Fault{};
}

// Every count checked against the bytes left before anything is allocated: an element instance
// takes at least its fixed-size properties (binary) or one token and a separator per property
// (text).
Fault checkPlyCounts(std::string_view data, const PlyHeader& h) {
    const std::size_t bytes = data.size() - h.dataStart;
    long double need = 0;
    for (const PlyElement& e : h.elements) {
        std::size_t minSize = 0;
        for (const PlyProperty& p : e.props)
            minSize += h.format == PlyFormat::ASCII ? 2 : plySize(p.isList ? p.countType : p.type);
        need += static_cast<long double>(e.count) * minSize;
        if (need > static_cast<long double>(bytes) + 1)
            return fault(ERR_COUNT, lineRef(e.headerLine),
                         "element " + quoted(e.name) + " count " + std::to_string(e.count) +
                             " is larger than the file can hold");
    }
    return Fault{};
}

// The values of the data, from text tokens (one element instance a line) or from bytes.
class PlyData {
public:
    PlyData(std::string_view data, const PlyHeader& h, Progress* progress)
        : data_(data), format_(h.format), at_(h.dataStart),
          lines_(data, '\0', h.dataStart, h.dataLine), progress_(progress) {
        lines_.watch(progress);
    }

    // Starts an instance of element `e`: the next line with content for text; `where` names
    // the instance's place in messages.
    Fault begin(const PlyElement& e) {
        element_ = &e;
        next_ = 0;
        if (format_ != PlyFormat::ASCII) {
            if (progress_ != nullptr) progress_->at(at_);
            start_ = at_;
            return Fault{};
        }
        if (!lines_.nextFields(tok_))
            return fault(ERR_SYNTAX, lineRef(lines_.number() + 1),
                         "the file ends in element " + quoted(e.name));
        start_ = lines_.number();
        return Fault{};
    }
    // Ends the instance: text must have no value left on its line.
    Fault end() const {
        if (format_ == PlyFormat::ASCII && next_ != tok_.size())
            return fault(ERR_SYNTAX, where(),
                         "too many values for element " + quoted(element_->name));
        return Fault{};
    }
    // The instance's place: its first byte (binary) or its line (text); made only for a message.
    std::string where() const {
        return format_ == PlyFormat::ASCII ? lineRef(start_) : byteRef(start_);
    }

    // The next value, read as type t into v: true, or false with the reason in lastFault().
    bool value(PlyType t, PlyValue& v) {
        if (format_ != PlyFormat::ASCII) return binaryValue(t, v);
        fault_ = textValue(t, v);
        return fault_.code == 0;
    }
    const Fault& lastFault() const { return fault_; }
    // Whether `n` values of type `t` can follow in this instance.
    Fault fits(long long n, PlyType t) const {
        if (format_ != PlyFormat::ASCII && static_cast<long double>(n) * plySize(t) > left())
            return fault(ERR_SYNTAX, where(),
                         "a list of " + std::to_string(n) + " values runs past the end");
        if (format_ == PlyFormat::ASCII && static_cast<std::size_t>(n) > tok_.size() - next_)
            return fault(ERR_SYNTAX, where(),
                         "too few values for element " + quoted(element_->name));
        return Fault{};
    }
    // Nothing may follow the last element.
    Fault rest() {
        if (format_ != PlyFormat::ASCII)
            return left() == 0 ? Fault{}
                               : fault(ERR_SYNTAX, byteRef(at_),
                                       std::to_string(left()) + " bytes after the last element");
        return lines_.nextFields(tok_)
                   ? fault(ERR_SYNTAX, lineRef(lines_.number()), "text after the last element")
                   : Fault{};
    }

private:
    std::size_t left() const { return data_.size() - at_; }
    Fault textValue(PlyType t, PlyValue& v);
    bool binaryValue(PlyType t, PlyValue& v);

    std::string_view data_;
    PlyFormat format_;
    std::size_t at_;  // next byte (binary)
    Lines lines_;
    std::vector<std::string_view> tok_;  // the instance's values (text)
    std::size_t next_ = 0;               // next of them
    const PlyElement* element_ = nullptr;
    std::uint64_t start_ = 0;  // the instance's first byte (binary) or line (text)
    Progress* progress_;       // borrowed, or none
    Fault fault_;              // why the last value could not be read
};

Fault PlyData::textValue(PlyType t, PlyValue& v) {
    if (next_ >= tok_.size())
        return fault(ERR_SYNTAX, where(), "too few values for element " + quoted(element_->name));
    const std::string_view s = tok_[next_++];
    v.isInteger = plyIsInteger(t);
    const Parse r = v.isInteger ? parseInteger(s, v.i) : parseReal(s, v.r);
    if (r == Parse::NOT_NUMBER || (v.isInteger && r != Parse::OK))
        return fault(ERR_SYNTAX, where(),
                     (v.isInteger ? "not an integer: " : "not a number: ") + quoted(s));
    if (v.isInteger && !plyInRange(t, v.i))
        return fault(ERR_VALUE, where(), quoted(s) + " does not fit its type");
    // A float property holds a float in text as in binary: the value is rounded to it, so that
    // the ascii and binary forms of one file give the same mesh.
    if (t == PlyType::FLOAT32 && r == Parse::OK) {
        if (std::fabs(v.r) > FLT_MAX)
            return fault(ERR_VALUE, where(), quoted(s) + " does not fit its type");
        v.r = static_cast<float>(v.r);
    }
    return Fault{};
}

bool PlyData::binaryValue(PlyType t, PlyValue& v) {
    const std::size_t n = plySize(t);
    if (left() < n) {
        fault_ =
            fault(ERR_SYNTAX, byteRef(at_), "the file ends in element " + quoted(element_->name));
        return false;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(data_.data() + at_);
    at_ += n;
    // The bytes as a little-endian number, whatever the machine's order.
    std::uint64_t u = 0;
    if (format_ == PlyFormat::BIG)
        for (std::size_t k = 0; k < n; ++k) u = u << 8 | b[k];
    else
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

// What a list holds for the reader: nothing it keeps, a face's corners, or a triangle strip
// (vertex indices, -1 restarting the strip).
enum class ListRole { OTHER, FACE, STRIP };

// One list property; its items into `poly` when it holds a face or a strip.
Fault readPlyList(PlyData& in, const PlyProperty& p, ListRole role, long long nVertex,
                  std::vector<int>& poly) {
    PlyValue count;
    if (!in.value(p.countType, count)) return in.lastFault();
    if (count.i < 0)
        return fault(ERR_COUNT, in.where(), "negative list length " + std::to_string(count.i));
    if (Fault f = in.fits(count.i, p.type); f.code) return f;
    if (role == ListRole::FACE && count.i < 3)
        return fault(ERR_SYNTAX, in.where(), "a face needs three corners");
    if (role != ListRole::OTHER) poly.clear();
    for (long long j = 0; j < count.i; ++j) {
        PlyValue item;
        if (!in.value(p.type, item)) return in.lastFault();
        if (role == ListRole::OTHER) continue;
        if (role == ListRole::STRIP && item.i == -1) {
            poly.push_back(-1);
            continue;
        }
        if (item.i < 0 || item.i >= nVertex)
            return fault(ERR_INDEX, in.where(),
                         "vertex index " + std::to_string(item.i) + " out of range (" +
                             std::to_string(nVertex) + " vertices)");
        poly.push_back(static_cast<int>(item.i));
    }
    if (role == ListRole::FACE) dropClosingCorner(poly);
    if (role == ListRole::FACE && fanRepeat(poly) != 0)
        return fault(ERR_INDEX, in.where(), "a face repeats a corner");
    return Fault{};
}

// The triangles of a strip: (s[i], s[i+1], s[i+2]) for even i and (s[i+1], s[i], s[i+2]) for
// odd i, counted from the last restart (-1), so that all run alike; a triangle that names one
// node twice (the strips' way of joining) is left out.
void addStrip(const std::vector<int>& strip, MeshArrays& a) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i + 2 < strip.size(); ++i) {
        const int c[3] = {strip[i], strip[i + 1], strip[i + 2]};
        if (c[0] < 0 || c[1] < 0 || c[2] < 0) {
            if (c[0] < 0) begin = i + 1;
            continue;
        }
        if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) continue;
        const bool odd = (i - begin) % 2 == 1;
        a.corners.insert(a.corners.end(), {odd ? c[1] : c[0], odd ? c[0] : c[1], c[2]});
    }
}

// What one instance of the vertex or face element gives: a position, or a fan and its flag.
Fault keepPlyInstance(PlyData& in, bool isVertex, ListRole role, const PlyRoles& roles,
                      const std::vector<PlyValue>& scalars, const std::vector<int>& poly,
                      MeshArrays& a) {
    if (isVertex) {
        const Real v[3] = {scalars[roles.x].real(), scalars[roles.y].real(),
                           scalars[roles.z].real()};
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
            return fault(ERR_VALUE, in.where(), "a coordinate is NaN or infinite");
        a.xyz.insert(a.xyz.end(), v, v + 3);
        return Fault{};
    }
    if (poly.size() > 2 && !fanFits(a, poly.size()))
        return fault(ERR_COUNT, in.where(), "too many triangles");
    const std::size_t before = a.corners.size();
    if (role == ListRole::STRIP)
        addStrip(poly, a);
    else
        addFan(poly, a);
    if (roles.flag < 0) return Fault{};
    const long long fl = scalars[roles.flag].i;
    if (fl < INT_MIN || fl > INT_MAX) return fault(ERR_VALUE, in.where(), "flag out of range");
    a.flags.insert(a.flags.end(), (a.corners.size() - before) / 3, static_cast<int>(fl));
    return Fault{};
}

Fault readPlyElement(PlyData& in, const PlyElement& e, const PlyRoles& roles, MeshArrays& a) {
    const bool isVertex = e.name == "vertex", isCorners = e.name == roles.corners;
    const ListRole role = !isCorners                ? ListRole::OTHER
                          : roles.corners == "face" ? ListRole::FACE
                                                    : ListRole::STRIP;
    if (e.props.empty()) return Fault{};  // nothing to read, however many instances
    std::vector<PlyValue> scalars(e.props.size());
    std::vector<int> poly;
    for (long long n = 0; n < e.count; ++n) {
        if (Fault f = in.begin(e); f.code) return f;
        for (std::size_t k = 0; k < e.props.size(); ++k) {
            const PlyProperty& p = e.props[k];
            if (!p.isList) {
                if (!in.value(p.type, scalars[k])) return in.lastFault();
                continue;
            }
            const ListRole kept = static_cast<int>(k) == roles.indices ? role : ListRole::OTHER;
            if (Fault f = readPlyList(in, p, kept, roles.nVertex, poly); f.code) return f;
        }
        if (Fault f = in.end(); f.code) return f;
        if (isVertex || isCorners) {
            Fault f = keepPlyInstance(in, isVertex, role, roles, scalars, poly, a);
            if (f.code != 0) return f;
        }
    }
    return Fault{};
}

void appendLE(std::string& out, std::uint64_t bits, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(bits >> (8 * k) & 0xff);
}

}  // namespace

Fault readPly(std::string_view data, MeshArrays& a) {
    PlyHeader h;
    PlyRoles roles;
    if (Fault f = readPlyHeader(data, h); f.code) return f;
    if (Fault f = findPlyRoles(h, roles); f.code) return f;
    if (Fault f = checkPlyCounts(data, h); f.code) return f;
    a.xyz.reserve(3 * static_cast<std::size_t>(roles.nVertex));
    a.corners.reserve(3 * static_cast<std::size_t>(roles.nFace));
    if (roles.flag >= 0) a.flags.reserve(static_cast<std::size_t>(roles.nFace));
    PlyData in(data, h, a.progress);
    for (const PlyElement& e : h.elements)
        if (Fault f = readPlyElement(in, e, roles, a); f.code) return f;
    return in.rest();
}

// Binary little-endian PLY with double coordinates and int indices; a face property "flag"
// only when some triangle's flag is not 0.
std::string plyBinary(const MeshArrays& a) {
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

}  // namespace io
}  // namespace Ostrel
