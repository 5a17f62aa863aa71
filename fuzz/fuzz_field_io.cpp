// libFuzzer target for the field files of trimesh_field_io.h. The first byte picks what the
// rest feeds:
// - the operator's .npz: an operator made of the bytes, its arrays agreeing or not, saved with
//   saveTransferOperator, the file then cut short or altered (or left as it is), and loaded;
// - the bytes themselves as an .npz for loadTransferOperator;
// - a small mesh with random arrays (any names, sites, components, values or flags) written by
//   exportVtkFile as .vtu or .vtp, ASCII or raw, and read back by a minimal XML reader.
//
// The loader answers 0 or ERR_FORMAT, leaves the operator as it was when it refuses, accepts
// only a matrix whose arrays agree (offsets ascending from 0 to the entries, a value for every
// column, columns within the shape, rows of one size, 1 or 3, broken rows empty and ascending,
// far the other empty rows), and an unaltered file exactly when the saved arrays agree, giving
// them back bit for bit. The writer refuses exactly what its header says (an extension other
// than .vtu and .vtp, an array without a name or with '"', '<', '>' or '&' in it, with both or
// neither of values and flags, or without components) and then leaves the file as it was;
// otherwise it writes well-formed XML whose counts, points, corners and arrays read back as
// given: bit for bit in the raw encoding, and in ASCII too but for NaN, which reads as NaN.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_field_io.h"
#include "ostrel/trimesh_mesh.h"

namespace {

using Ostrel::Real;
using Ostrel::tri_transfer_operator;

bool sameBits(Real a, Real b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A coordinate or value: a coarse grid, or any 8-byte pattern (NaN and infinities included).
Real anyReal(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return 0.5 * in.ConsumeIntegralInRange<int>(-4, 4);
    const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
    Real v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// An index: mostly in [0, n), sometimes any 64-bit value.
std::int64_t anyIndex(FuzzedDataProvider& in, std::int64_t n) {
    return in.ConsumeIntegralInRange<int>(0, 15) != 0
               ? in.ConsumeIntegralInRange<std::int64_t>(0, n > 0 ? n - 1 : 0)
               : in.ConsumeIntegral<std::int64_t>();
}

bool sameOperator(const tri_transfer_operator& a, const tri_transfer_operator& b) {
    if (a.site != b.site || a.nRow != b.nRow || a.nColumn != b.nColumn || a.status != b.status ||
        a.rowStart != b.rowStart || a.column != b.column || a.far != b.far ||
        a.broken != b.broken || a.value.size() != b.value.size())
        return false;
    for (std::size_t k = 0; k < a.value.size(); ++k)
        if (!sameBits(a.value[k], b.value[k])) return false;
    return true;
}

// True when the arrays of `op` make a matrix the loader takes: the shape, the offsets, the
// columns and the broken rows agree, and the rows that are not empty have one size, 1 or 3.
// `width` gets that size (0 when every row is empty).
bool arraysAgree(const tri_transfer_operator& op, std::int64_t* width) {
    const auto& rs = op.rowStart;
    *width = 0;
    if (op.nRow < 0 || op.nRow > Ostrel::MAX_COUNT || op.nColumn < 0 ||
        rs.size() != static_cast<std::size_t>(op.nRow) + 1 || rs[0] != 0 ||
        op.column.size() != op.value.size())
        return false;
    for (std::int64_t i = 0; i < op.nRow; ++i) {
        if (rs[i + 1] < rs[i]) return false;  // rs[i] >= 0 here: no overflow below
        const std::int64_t size = rs[i + 1] - rs[i];
        if (size == 0) continue;
        if (*width == 0) *width = size;
        if (size != *width || (size != 1 && size != 3)) return false;
    }
    if (rs.back() != static_cast<std::int64_t>(op.column.size())) return false;
    for (const std::int64_t c : op.column)
        if (c < 0 || c >= op.nColumn) return false;
    for (std::size_t k = 0; k < op.broken.size(); ++k) {
        const std::int64_t r = op.broken[k];
        if (r < 0 || r >= op.nRow || (k > 0 && r <= op.broken[k - 1]) || rs[r + 1] != rs[r])
            return false;
    }
    return true;
}

// `op` as the loader gives it back: far lists the empty rows that are not broken, the site
// follows the rows' size, the status the broken rows.
tri_transfer_operator asLoaded(tri_transfer_operator op, std::int64_t width) {
    op.far.clear();
    for (std::int64_t i = 0; i < op.nRow; ++i)
        if (op.rowStart[i + 1] == op.rowStart[i] &&
            !std::binary_search(op.broken.begin(), op.broken.end(), i))
            op.far.push_back(i);
    op.site = width == 1 ? Ostrel::FieldSite::triangle : Ostrel::FieldSite::node;
    op.status = op.broken.empty() ? Ostrel::ERR_NONE : Ostrel::ERR_INDEX;
    return op;
}

// An operator from the bytes: mostly one whose arrays agree, with a slip here and there.
tri_transfer_operator operatorOf(FuzzedDataProvider& in) {
    tri_transfer_operator op;
    op.nRow = in.ConsumeIntegralInRange<int>(-1, 6);
    op.nColumn = in.ConsumeIntegralInRange<int>(-1, 8);
    const int width = in.PickValueInArray({1, 3, 3, 1, 0, 2, 4});
    const std::int64_t offsets = op.nRow + 1 + in.ConsumeIntegralInRange(-1, 1) * in.ConsumeBool();
    op.rowStart.resize(static_cast<std::size_t>(offsets > 0 ? offsets : 0));
    std::int64_t at = in.ConsumeIntegralInRange<int>(0, 15) != 0 ? 0 : 1;
    for (std::int64_t& s : op.rowStart) {
        s = at;
        at = in.ConsumeIntegralInRange<int>(0, 31) == 0 ? in.ConsumeIntegral<std::int64_t>()
             : in.ConsumeBool() ? static_cast<std::int64_t>(static_cast<std::uint64_t>(at) + width)
                                : at;
    }
    const std::int64_t entries =
        !op.rowStart.empty() && op.rowStart.back() >= 0 && op.rowStart.back() <= 32
            ? op.rowStart.back() + in.ConsumeIntegralInRange(-1, 1) * in.ConsumeBool()
            : in.ConsumeIntegralInRange(0, 8);
    for (std::int64_t k = 0; k < entries; ++k) op.column.push_back(anyIndex(in, op.nColumn));
    const std::int64_t values = entries + in.ConsumeIntegralInRange(-1, 1) * in.ConsumeBool();
    for (std::int64_t k = 0; k < values; ++k) op.value.push_back(anyReal(in));
    for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k) {
        op.broken.push_back(anyIndex(in, op.nRow));
        op.far.push_back(anyIndex(in, op.nRow));
    }
    op.status = in.PickValueInArray({Ostrel::ERR_NONE, Ostrel::ERR_INDEX, Ostrel::ERR_COUNT});
    return op;
}

// The bytes of `file` cut short, or some of them replaced; the same bytes when `in` says so.
bool alter(FuzzedDataProvider& in, std::string& file) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return false;
    case 1: file.resize(in.ConsumeIntegralInRange<std::size_t>(0, file.size())); return true;
    default:
        for (int k = in.ConsumeIntegralInRange(1, 4); k > 0 && !file.empty(); --k)
            file[in.ConsumeIntegralInRange<std::size_t>(0, file.size() - 1)] =
                static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
        return true;
    }
}

// The one .npz file of this process.
ostrel_fuzz::InputFile& npzFile() {
    static ostrel_fuzz::InputFile file(".npz");
    return file;
}

tri_transfer_operator sentinel() {
    tri_transfer_operator op;
    op.site = Ostrel::FieldSite::triangle;
    op.nRow = op.nColumn = 1;
    op.rowStart = {0, 1};
    op.column = {0};
    op.value = {0.25};
    return op;
}

// Loads `file` and checks the answer; `saved`, when not null, is what an unaltered file holds.
void checkLoad(const std::string& file, const tri_transfer_operator* saved) {
    const char* name =
        npzFile().write(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    tri_transfer_operator op = sentinel();
    const int code = Ostrel::loadTransferOperator(name, op);
    if (code != 0 && code != Ostrel::ERR_FORMAT) ostrel_fuzz::fail("load: another code");
    if (code != 0) {
        if (!sameOperator(op, sentinel()))
            ostrel_fuzz::fail("load: a refusal changed the operator");
        if (saved != nullptr) {
            std::int64_t width;
            if (arraysAgree(*saved, &width)) ostrel_fuzz::fail("load: refused arrays that agree");
        }
        return;
    }
    std::int64_t width;
    if (!arraysAgree(op, &width)) ostrel_fuzz::fail("load: accepted arrays that disagree");
    if (!sameOperator(op, asLoaded(op, width)))
        ostrel_fuzz::fail("load: far, site or status do not follow the rows");
    if (saved != nullptr && !sameOperator(op, asLoaded(*saved, width)))
        ostrel_fuzz::fail("load: not the operator saved");
}

void fuzzOperator(FuzzedDataProvider& in) {
    const tri_transfer_operator op = operatorOf(in);
    const char* name = npzFile().write(nullptr, 0);
    const int code = Ostrel::saveTransferOperator(op, name);
    const bool refused = op.status == Ostrel::ERR_COUNT ||
                         op.rowStart.size() != static_cast<std::size_t>(op.nRow) + 1;
    if (code != (refused ? Ostrel::ERR_COUNT : 0)) ostrel_fuzz::fail("save: wrong code");
    if (refused) return;
    std::string file = npzFile().read();
    const bool altered = alter(in, file);
    checkLoad(file, altered ? nullptr : &op);
}

// ---- VTK XML -------------------------------------------------------------------------------

// An element of the XML read: its name, attributes and the text directly inside it.
struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::string attribute(const char* key) const {
        for (const auto& a : attributes)
            if (a.first == key) return a.second;
        return "\x01";  // absent
    }
};

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The elements of `xml` in document order, or false where it is not well-formed: the prolog,
// then tags of names and double-quoted attributes (no '<', '&' or '"' in a value), closed in
// order, text without '<' or '&', one root.
bool readXml(std::string_view xml, std::vector<Element>& out) {
    const std::string_view prolog = "<?xml version=\"1.0\"?>\n";
    if (xml.substr(0, prolog.size()) != prolog) return false;
    std::size_t i = prolog.size();
    std::vector<std::size_t> open;
    bool rooted = false;
    const auto name = [&] {
        const std::size_t b = i;
        while (i < xml.size() && isNameChar(xml[i])) ++i;
        return std::string(xml.substr(b, i - b));
    };
    while (i < xml.size()) {
        if (xml[i] != '<') {
            const std::size_t end = std::min(xml.find('<', i), xml.size());
            const std::string_view text = xml.substr(i, end - i);
            if (text.find('&') != std::string_view::npos) return false;
            if (open.empty() && text.find_first_not_of(" \n") != std::string_view::npos)
                return false;
            if (!open.empty()) out[open.back()].text += std::string(text);
            i = end;
            continue;
        }
        ++i;
        if (i < xml.size() && xml[i] == '/') {
            ++i;
            if (open.empty() || name() != out[open.back()].name || i >= xml.size() ||
                xml[i++] != '>')
                return false;
            open.pop_back();
            continue;
        }
        if ((rooted && open.empty()) || (out.emplace_back().name = name()).empty()) return false;
        rooted = true;
        while (i < xml.size() && xml[i] == ' ') {
            ++i;
            std::string key = name();
            if (key.empty() || xml.substr(i, 2) != "=\"") return false;
            const std::size_t b = i + 2, e = xml.find('"', b);
            if (e == std::string_view::npos) return false;
            const std::string_view value = xml.substr(b, e - b);
            if (value.find_first_of("<&") != std::string_view::npos) return false;
            out.back().attributes.emplace_back(std::move(key), std::string(value));
            i = e + 1;
        }
        if (xml.substr(i, 2) == "/>") {
            i += 2;
        } else if (i < xml.size() && xml[i] == '>') {
            open.push_back(out.size() - 1);
            ++i;
        } else {
            return false;
        }
    }
    return rooted && open.empty();
}

// What one DataArray must hold: its type, name (empty: none), components and elements, as
// reals (Float64) or integers (Int64, UInt8).
struct Expected {
    const char* type;
    std::string name;
    std::int64_t nComp;
    std::vector<Real> reals;
    std::vector<std::int64_t> integers;
};

// The elements of DataArray `e`: its text in ASCII, its block of `raw` (after the UInt64 byte
// count, at its offset) otherwise; false where they cannot be read.
bool elementsOf(const Element& e, const Expected& want, std::string_view raw,
                std::vector<Real>& reals, std::vector<std::int64_t>& integers) {
    const bool real = std::strcmp(want.type, "Float64") == 0;
    const int size = std::strcmp(want.type, "UInt8") == 0 ? 1 : 8;
    if (e.attribute("format") == "ascii") {
        const char* p = e.text.c_str();
        for (;;) {
            while (*p == ' ' || *p == '\n') ++p;
            if (*p == '\0') return true;
            char* end;
            if (real)
                reals.push_back(std::strtod(p, &end));
            else
                integers.push_back(std::strtoll(p, &end, 10));
            if (end == p || (*end != ' ' && *end != '\n' && *end != '\0')) return false;
            p = end;
        }
    }
    const std::string offset = e.attribute("offset");
    char* end;
    const unsigned long long at = std::strtoull(offset.c_str(), &end, 10);
    if (e.attribute("format") != "appended" || offset.empty() || *end != '\0' || at > raw.size() ||
        raw.size() - at < 8)
        return false;
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, raw.data() + at, 8);
    if (bytes % size != 0 || bytes > raw.size() - at - 8) return false;
    for (std::uint64_t k = 0; k < bytes; k += size) {
        const char* x = raw.data() + at + 8 + k;
        if (size == 1) {
            integers.push_back(static_cast<unsigned char>(*x));
        } else if (real) {
            reals.emplace_back();
            std::memcpy(&reals.back(), x, 8);
        } else {
            integers.emplace_back();
            std::memcpy(&integers.back(), x, 8);
        }
    }
    return true;
}

void checkArray(const Element& e, const Expected& want, std::string_view raw, bool ascii) {
    if (e.name != "DataArray" || e.attribute("type") != want.type ||
        e.attribute("Name") != (want.name.empty() ? "\x01" : want.name) ||
        e.attribute("NumberOfComponents") !=
            (want.nComp == 1 ? "\x01" : std::to_string(want.nComp)))
        ostrel_fuzz::fail("vtk: a DataArray of another type, name or components");
    std::vector<Real> reals;
    std::vector<std::int64_t> integers;
    if (!elementsOf(e, want, raw, reals, integers) || reals.size() != want.reals.size() ||
        integers != want.integers)
        ostrel_fuzz::fail("vtk: a DataArray cannot be read back or has other elements");
    for (std::size_t k = 0; k < reals.size(); ++k)
        if (!(ascii && std::isnan(want.reals[k]) ? std::isnan(reals[k])
                                                 : sameBits(reals[k], want.reals[k])))
            ostrel_fuzz::fail("vtk: a value does not read back as written");
}

// A field array for the writer, with the storage it borrows.
struct Field {
    Ostrel::tri_field_array array;
    std::vector<Real> values;
    std::vector<unsigned char> flags;
};

// Up to three arrays of any name (empty and forbidden characters included), site and
// components, with values, flags, both or neither.
std::vector<Field> fieldsOf(FuzzedDataProvider& in, std::int64_t nNode, std::int64_t nTri) {
    static Real noValue = 0;  // what an array of no elements points to
    static unsigned char noFlag = 0;
    std::vector<Field> fields(in.ConsumeIntegralInRange(0, 3));
    for (Field& f : fields) {
        f.array.name = in.ConsumeBool() ? "a" : in.ConsumeRandomLengthString(6);
        f.array.site = in.ConsumeBool() ? Ostrel::FieldSite::node : Ostrel::FieldSite::triangle;
        f.array.nComp = in.ConsumeIntegralInRange(0, 15) != 0 ? in.ConsumeIntegralInRange(1, 3)
                                                              : in.ConsumeIntegralInRange(-1, 0);
        const std::int64_t n = f.array.site == Ostrel::FieldSite::node ? nNode : nTri;
        const int kind = in.ConsumeIntegralInRange(0, 7);  // 0-3 values, 4-6 flags, 7 both or none
        if (kind <= 3 || (kind == 7 && in.ConsumeBool())) {
            for (std::int64_t k = 0; k < n * std::max<std::int64_t>(f.array.nComp, 1); ++k)
                f.values.push_back(anyReal(in));
            f.array.values = f.values.empty() ? &noValue : f.values.data();
        }
        if (kind >= 4 && (kind < 7 || f.array.values != nullptr)) {
            for (std::int64_t k = 0; k < n; ++k)
                f.flags.push_back(in.ConsumeIntegral<std::uint8_t>());
            f.array.flags = f.flags.empty() ? &noFlag : f.flags.data();
        }
    }
    return fields;
}

// True when the writer's header says it refuses `a`.
bool refused(const Ostrel::tri_field_array& a) {
    return a.name.empty() || a.name.find_first_of("\"<>&") != std::string::npos ||
           (a.values == nullptr) == (a.flags == nullptr) || (a.values != nullptr && a.nComp < 1);
}

// The DataArrays the file must hold, in order: point data, cell data, points, corners, offsets
// and (UnstructuredGrid) cell types.
std::vector<Expected> expectedArrays(const std::vector<Field>& fields, const std::vector<Real>& xyz,
                                     const std::vector<int>& corners, bool polyData) {
    std::vector<Expected> want;
    for (const Ostrel::FieldSite site : {Ostrel::FieldSite::node, Ostrel::FieldSite::triangle})
        for (const Field& f : fields) {
            if (f.array.site != site) continue;
            if (f.array.values != nullptr)
                want.push_back({"Float64", f.array.name, f.array.nComp, f.values, {}});
            else
                want.push_back({"UInt8", f.array.name, 1, {}, {f.flags.begin(), f.flags.end()}});
        }
    want.push_back({"Float64", "", 3, xyz, {}});
    want.push_back({"Int64", "connectivity", 1, {}, {corners.begin(), corners.end()}});
    const std::size_t nTri = corners.size() / 3;
    Expected offsets{"Int64", "offsets", 1, {}, {}}, types{"UInt8", "types", 1, {}, {}};
    for (std::size_t t = 0; t < nTri; ++t) {
        offsets.integers.push_back(3 * static_cast<std::int64_t>(t + 1));
        types.integers.push_back(5);
    }
    want.push_back(offsets);
    if (!polyData) want.push_back(types);
    return want;
}

// Reads `file` back: well-formed XML (the appended block cut out), the file type and counts,
// and every DataArray as `want` says.
void checkVtk(const std::string& file, const std::vector<Expected>& want, std::int64_t nNode,
              std::int64_t nTri, bool polyData, bool ascii) {
    std::string xml = file;
    std::string_view raw;
    if (!ascii) {
        const std::string open = "<AppendedData encoding=\"raw\">\n   _",
                          close = "\n  </AppendedData>\n</VTKFile>\n";
        const std::size_t at = file.find(open);
        if (at == std::string::npos || file.size() < at + open.size() + close.size() ||
            file.compare(file.size() - close.size(), close.size(), close) != 0)
            ostrel_fuzz::fail("vtk: no appended block");
        const std::size_t begin = at + open.size();
        raw = std::string_view(file).substr(begin, file.size() - close.size() - begin);
        xml = file.substr(0, begin - 1) + close;
    }
    std::vector<Element> elements;
    if (!readXml(xml, elements)) ostrel_fuzz::fail("vtk: not well-formed XML");
    const char* type = polyData ? "PolyData" : "UnstructuredGrid";
    std::vector<const Element*> arrays;
    bool piece = false;
    for (const Element& e : elements) {
        if (e.name == "DataArray") arrays.push_back(&e);
        if (e.name == "Piece")
            piece =
                e.attribute("NumberOfPoints") == std::to_string(nNode) &&
                e.attribute(polyData ? "NumberOfPolys" : "NumberOfCells") == std::to_string(nTri);
    }
    if (elements[0].name != "VTKFile" || elements[0].attribute("type") != type ||
        elements.size() < 3 || elements[1].name != type || !piece)
        ostrel_fuzz::fail("vtk: another file type, or the counts differ");
    if (arrays.size() != want.size()) ostrel_fuzz::fail("vtk: DataArrays missing or more");
    for (std::size_t k = 0; k < want.size(); ++k) checkArray(*arrays[k], want[k], raw, ascii);
}

// The one file of this process for an extension.
ostrel_fuzz::InputFile& vtkFile(int extension) {
    static ostrel_fuzz::InputFile vtu(".vtu"), vtp(".vtp"), upper(".VTP"), other(".vtk");
    return extension == 0 ? vtu : extension == 1 ? vtp : extension == 2 ? upper : other;
}

void fuzzVtk(FuzzedDataProvider& in) {
    const int nNode = in.ConsumeIntegralInRange(0, 8), nTri = in.ConsumeIntegralInRange(0, 8);
    std::vector<Real> xyz(3 * static_cast<std::size_t>(nNode));
    for (Real& c : xyz) c = anyReal(in);
    std::vector<int> corners(3 * static_cast<std::size_t>(nTri));
    for (int& k : corners) k = in.ConsumeIntegralInRange(0, nNode > 0 ? nNode - 1 : 0);
    Ostrel::tri_mesh mesh;
    if (mesh.importFromArrays(nNode, xyz.data(), nTri, corners.data()) != 0) return;
    const std::vector<Field> fields = fieldsOf(in, nNode, nTri);
    std::vector<Ostrel::tri_field_array> arrays;
    bool refuse = false;
    for (const Field& f : fields) {
        arrays.push_back(f.array);
        refuse = refuse || refused(f.array);
    }
    const int extension = in.ConsumeIntegralInRange(0, 3);
    const bool polyData = extension == 1 || extension == 2, ascii = in.ConsumeBool();
    refuse = refuse || extension == 3;
    ostrel_fuzz::InputFile& file = vtkFile(extension);
    const std::string before = "as it was";
    const char* name =
        file.write(reinterpret_cast<const std::uint8_t*>(before.data()), before.size());
    const int code = Ostrel::exportVtkFile(
        mesh, name, arrays, ascii ? Ostrel::VtkEncoding::ascii : Ostrel::VtkEncoding::raw);
    if (code != (refuse ? Ostrel::ERR_FORMAT : 0)) ostrel_fuzz::fail("vtk: wrong code");
    if (refuse) {
        if (file.read() != before) ostrel_fuzz::fail("vtk: a refusal changed the file");
        return;
    }
    checkVtk(file.read(), expectedArrays(fields, xyz, corners, polyData), nNode, nTri, polyData,
             ascii);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: fuzzOperator(in); break;
    case 1: checkLoad(in.ConsumeRemainingBytesAsString(), nullptr); break;
    default: fuzzVtk(in); break;
    }
    return 0;
}
