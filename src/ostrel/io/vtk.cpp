// A mesh with point and cell data as VTK XML: UnstructuredGrid (.vtu) or PolyData (.vtp), the
// arrays as ASCII text or raw bytes appended after the XML (each array after its UInt64 byte
// count, at the offset its DataArray names), uncompressed. The appended arrays are stored in the
// reverse order of their DataArrays: readers that look a DataArray up by its offset while they
// renumber the ones found before (meshio) then never take one array for another.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/io/formats.h"
#include "ostrel/io/text.h"
#include "ostrel/trimesh_field_io.h"
#include "ostrel/trimesh_mesh.h"

namespace Ostrel {
namespace io {
namespace {

bool endsWithNoCase(std::string_view s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && equalsNoCase(s.substr(s.size() - n), tail);
}

// A file being written: the XML text, and the appended bytes in raw encoding.
class VtkWriter {
public:
    explicit VtkWriter(VtkEncoding encoding) : raw_(encoding == VtkEncoding::raw) {}

    // A DataArray of `count` elements of `type` ("Float64", "Int64", "UInt8"); `text(out, i)`
    // appends element i as text, `bytes(out, i)` as little-endian bytes of `size` each.
    template <class Text, class Bytes>
    void array(const char* type, const std::string& name, std::int64_t nComp, std::int64_t count,
               int size, Text text, Bytes bytes) {
        xml_ += "        <DataArray type=\"";
        xml_ += type;
        xml_ += '"';
        if (!name.empty()) xml_ += " Name=\"" + name + '"';
        if (nComp != 1) xml_ += " NumberOfComponents=\"" + std::to_string(nComp) + '"';
        if (raw_) {
            xml_ += " format=\"appended\" offset=\"";
            holes_.push_back(xml_.size());
            xml_ += "\"/>\n";
            std::string chunk;
            appendLittleEndian(chunk, static_cast<std::uint64_t>(count) * size, 8);
            for (std::int64_t i = 0; i < count; ++i) bytes(chunk, i);
            chunks_.push_back(std::move(chunk));
            return;
        }
        xml_ += " format=\"ascii\">\n";
        for (std::int64_t i = 0; i < count; ++i) {
            xml_ += i % 6 == 0 ? (i > 0 ? "\n          " : "          ") : " ";
            text(xml_, i);
        }
        xml_ += "\n        </DataArray>\n";
    }
    void reals(const std::string& name, std::int64_t nComp, std::int64_t count, const Real* v) {
        array(
            "Float64", name, nComp, count * nComp, 8,
            [v](std::string& out, std::int64_t i) { appendReal(out, v[i]); },
            [v](std::string& out, std::int64_t i) {
                std::uint64_t bits;
                std::memcpy(&bits, &v[i], sizeof bits);
                appendLittleEndian(out, bits, 8);
            });
    }
    void integers(const std::string& name, std::int64_t count, const std::int64_t* v) {
        array(
            "Int64", name, 1, count, 8,
            [v](std::string& out, std::int64_t i) { appendInt(out, v[i]); },
            [v](std::string& out, std::int64_t i) {
                appendLittleEndian(out, static_cast<std::uint64_t>(v[i]), 8);
            });
    }
    void bytes(const std::string& name, std::int64_t count, const unsigned char* v) {
        array(
            "UInt8", name, 1, count, 1,
            [v](std::string& out, std::int64_t i) { appendInt(out, v[i]); },
            [v](std::string& out, std::int64_t i) { out += static_cast<char>(v[i]); });
    }
    void text(const std::string& t) { xml_ += t; }

    // The whole file.
    std::string finish() {
        if (raw_) {
            // The last array first: array k's offset is the size of the arrays after it. The
            // offsets go into their holes from the last, so that the earlier holes stay put.
            std::size_t offset = 0;
            for (std::size_t k = chunks_.size(); k-- > 0;) {
                xml_.insert(holes_[k], std::to_string(offset));
                offset += chunks_[k].size();
            }
            xml_ += "  <AppendedData encoding=\"raw\">\n   _";
            for (std::size_t k = chunks_.size(); k-- > 0;) xml_ += chunks_[k];
            xml_ += "\n  </AppendedData>\n";
        }
        xml_ += "</VTKFile>\n";
        return std::move(xml_);
    }

private:
    bool raw_;
    std::string xml_;
    std::vector<std::string> chunks_;  // the appended arrays, in DataArray order
    std::vector<std::size_t> holes_;   // where each one's offset goes in xml_
};

// The point or cell data of `site` among `arrays`.
void writeData(VtkWriter& w, const std::vector<tri_field_array>& arrays, FieldSite site,
               std::int64_t count) {
    bool any = false;
    for (const tri_field_array& a : arrays) {
        if (a.site != site) continue;
        if (!any) w.text(site == FieldSite::node ? "      <PointData>\n" : "      <CellData>\n");
        any = true;
        if (a.values != nullptr)
            w.reals(a.name, a.nComp, count, a.values);
        else
            w.bytes(a.name, count, a.flags);
    }
    if (any) w.text(site == FieldSite::node ? "      </PointData>\n" : "      </CellData>\n");
}

// The message for an array the writer refuses, or empty.
std::string arrayFault(const tri_field_array& a) {
    if (a.name.empty() || a.name.find_first_of("\"<>&") != std::string::npos)
        return "an array without a name, or with '\"', '<', '>' or '&' in it";
    if ((a.values == nullptr) == (a.flags == nullptr))
        return "array " + a.name + " has both values and flags, or neither";
    if (a.values != nullptr && a.nComp < 1) return "array " + a.name + " has no components";
    return {};
}

std::string vtkText(const MeshArrays& a, bool polyData, const std::vector<tri_field_array>& arrays,
                    VtkEncoding encoding) {
    const std::int64_t nNode = a.nodeCount(), nTri = a.triCount();
    const char* type = polyData ? "PolyData" : "UnstructuredGrid";
    VtkWriter w(encoding);
    w.text(std::string("<?xml version=\"1.0\"?>\n<VTKFile type=\"") + type +
           "\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n  <" + type +
           ">\n    <Piece NumberOfPoints=\"" + std::to_string(nNode) +
           (polyData ? "\" NumberOfVerts=\"0\" NumberOfLines=\"0\" NumberOfStrips=\"0\" "
                       "NumberOfPolys=\""
                     : "\" NumberOfCells=\"") +
           std::to_string(nTri) + "\">\n");
    writeData(w, arrays, FieldSite::node, nNode);
    writeData(w, arrays, FieldSite::triangle, nTri);
    w.text("      <Points>\n");
    w.reals("", 3, nNode, a.xyz.data());
    w.text(polyData ? "      </Points>\n      <Polys>\n" : "      </Points>\n      <Cells>\n");
    const std::vector<std::int64_t> connectivity(a.corners.begin(), a.corners.end());
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(nTri));
    for (std::int64_t t = 0; t < nTri; ++t) offsets[t] = 3 * (t + 1);
    w.integers("connectivity", 3 * nTri, connectivity.data());
    w.integers("offsets", nTri, offsets.data());
    if (!polyData) {
        const std::vector<unsigned char> triangle(static_cast<std::size_t>(nTri), 5);
        w.bytes("types", nTri, triangle.data());
    }
    w.text(std::string(polyData ? "      </Polys>\n" : "      </Cells>\n") + "    </Piece>\n  </" +
           type + ">\n");
    return w.finish();
}

}  // namespace
}  // namespace io

int exportVtkFile(const tri_mesh& mesh, const char* fname,
                  const std::vector<tri_field_array>& arrays, VtkEncoding encoding) {
    if (fname == nullptr) {
        io::report("exportVtkFile", "no file name");
        return ERR_OPEN;
    }
    const std::string_view name(fname);
    const bool polyData = io::endsWithNoCase(name, ".vtp");
    if (!polyData && !io::endsWithNoCase(name, ".vtu")) {
        io::report(fname, "cannot tell the VTK file type to write (known: .vtu, .vtp)");
        return ERR_FORMAT;
    }
    return io::exportMesh(mesh, fname, [&](const io::MeshArrays& a, std::string& out) {
        for (const tri_field_array& array : arrays)
            if (std::string why = io::arrayFault(array); !why.empty())
                return io::fault(ERR_FORMAT, "", std::move(why));
        out = io::vtkText(a, polyData, arrays, encoding);
        return io::Fault{};
    });
}

}  // namespace Ostrel
