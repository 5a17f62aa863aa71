// ostrel-map: carries a nodal field from one mesh file to the nodes of another, by the nearest
// location on the source and its barycentric weights, and writes one row per target node.
//
//   ostrel-map (--field FILE | --function NAME) [--max-distance D | --weights FILE]
//              [--along nearest|normal] [--out FILE] [--ply FILE] [--vtk FILE [--vtk-ascii]]
//              [--write-weights FILE] [--threads N] [--report] source-mesh target-mesh
//
// Meshes: any file tri_mesh::importFromFile reads (tri, OFF, OBJ, STL, PLY); node k is the k-th
// vertex of the file (for STL the k-th distinct corner position).
//
// Field files (--field), and the output: text, one row per node in node order, each row the
// same number of values (the components, at least one) separated by blanks; '#' starts a
// comment to the end of the line; blank lines are skipped. Numbers as strtod reads them in the
// C locale ("nan" included). The output has the same form, one row per target node, each value
// with 17 significant digits (so that it reads back bit for bit), and "nan" for every component
// of a target node without a value; it can serve as the field file of a further run.
//
// Built-in fields (--function), of the position p of a node, with (u, v, w) = (p - c) / s for c
// the centre and s half the diagonal of the source's bounding box (s = 1 for a single point):
//   x, y, z  that coordinate of p (one component)
//   xyz      the position itself (three components)
//   wave     sin(3 u) cos(2 v) + w (one component, smooth)
//
// --max-distance D: a target node farther than D from the source gets no value ("nan"); such
// nodes are counted and listed (the first ten) on standard error. Default: no limit.
// --along normal: each target node takes its value where a ray along its angle-weighted node
// normal, cast both ways, first meets the source within the largest distance (the closer of
// the two hits; at equal distances the one along the normal): for thin shells and two-sided
// plates, whose nearest triangle may lie on the other sheet. A node whose rays miss takes its
// nearest location; those nodes are counted on standard error. Give a --max-distance below the
// gap between the sheets: a ray from a plate's rim may pass its own sheet's edge. Default:
// --along nearest, the nearest location.
// --threads N: the threads of the transfer (default 0: one per hardware thread; the values are
// the same for any N).
// --report: the report of each mesh (ostrel/trimesh_report.h: boundary, non-manifold edges and
// nodes, inconsistent orientation, repeated and degenerate triangles) on standard error first.
// --ply FILE: the target mesh as an ascii PLY, each vertex coloured by its value (the Euclidean
// norm of its row for several components) on a ramp blue, cyan, green, yellow, red from the
// least to the greatest value of the output; grey for a node without a value, green everywhere
// when all values are equal. The values follow the colours as double properties: "value" for
// one component, "value_0", "value_1", ... for several ("nan" for a node without a value).
// --vtk FILE: the target mesh as VTK XML (.vtu or .vtp by the name, exportVtkFile), the values
// as the point data "value" (its components) and "valid" (UInt8: 1 for a node with a value, 0
// for one without, whose values are NaN); raw binary by default, ASCII with --vtk-ascii.
// --write-weights FILE: the operator of the mapping (the rows of barycentric weights, far
// target nodes' rows empty) as .npz (saveTransferOperator), which SciPy's load_npz reads.
// --weights FILE: maps with a stored operator instead of a search (loadTransferOperator): its
// rows must be one per target node, its columns the source's nodes; far nodes are its empty
// rows (--max-distance does not apply). The output is that of the search that made it.
//
// Exit codes: 0 done, every target node has a value; 1 bad command line; 2 a mesh file that
// cannot be read or a source without triangles; 3 a field file that cannot be read or does not fit
// the source mesh, or a weights file that cannot be read or does not fit the meshes; 4 an output
// file that cannot be written; 5 done, but some target nodes have no value.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/trimesh_field_io.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_report.h"
#include "ostrel/trimesh_transfer.h"
#include "ostrel/trimesh_transfer_operator.h"

namespace {

using Ostrel::Real;
using Ostrel::tri_mesh;
using Ostrel::vector;

const char* const USAGE =
    "usage: ostrel-map (--field FILE | --function NAME) [--max-distance D | --weights FILE]\n"
    "                  [--along nearest|normal] [--out FILE] [--ply FILE]\n"
    "                  [--vtk FILE [--vtk-ascii]]\n"
    "                  [--write-weights FILE] [--threads N] [--report] source-mesh target-mesh\n"
    "  --field FILE      the source's nodal field: one row of values per node, '#' comments\n"
    "  --function NAME   a built-in field of position: x, y, z, xyz or wave\n"
    "  --max-distance D  target nodes farther than D from the source get nan (default: none)\n"
    "  --along normal    take the source where rays along the target's node normals meet it\n"
    "                    (two-sided plates, thin shells); default: the nearest location\n"
    "  --out FILE        where the rows of the target nodes go (default: standard output)\n"
    "  --ply FILE        also the target mesh as ascii PLY, the field as vertex colours\n"
    "                    and values\n"
    "  --vtk FILE        also the target mesh as .vtu or .vtp with the field and validity\n"
    "  --vtk-ascii       the VTK file as text (default: raw binary)\n"
    "  --write-weights FILE  the mapping's operator as .npz (SciPy's sparse layout)\n"
    "  --weights FILE    map with a stored operator (.npz) instead of a search\n"
    "  --threads N       threads of the transfer (default 0: all; the same values for any N)\n"
    "  --report          the report of each mesh's flaws on standard error first\n"
    "exit codes: 0 done, 1 bad command line, 2 unreadable mesh, 3 bad field or weights,\n"
    "            4 unwritable output, 5 done but some target nodes have no value\n";

// A field: nComp values per node, node k at values[k * nComp].
struct Field {
    int nComp = 0;
    std::vector<Real> values;
};

// Reads a field file for a mesh of nNode nodes; false with one line on standard error.
bool readField(const std::string& file, int nNode, Field& field) {
    std::ifstream in(file);
    if (!in) {
        std::cerr << "ostrel-map: " << file << ": cannot be opened\n";
        return false;
    }
    std::string line;
    int lineNo = 0, rows = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        int n = 0;
        while (words >> word) {
            char* end = nullptr;
            errno = 0;
            const Real v = std::strtod(word.c_str(), &end);
            if (*end != '\0' || end == word.c_str() || (errno == ERANGE && std::isinf(v))) {
                std::cerr << "ostrel-map: " << file << ":" << lineNo << ": '" << word
                          << "' is not a number, or too large\n";
                return false;
            }
            field.values.push_back(v);
            ++n;
        }
        if (n == 0) continue;
        if (rows == 0) field.nComp = n;
        if (n != field.nComp) {
            std::cerr << "ostrel-map: " << file << ":" << lineNo << ": " << n
                      << " values, the rows above have " << field.nComp << "\n";
            return false;
        }
        ++rows;
    }
    if (rows != nNode) {
        std::cerr << "ostrel-map: " << file << ": " << rows << " rows, the source mesh has "
                  << nNode << " nodes\n";
        return false;
    }
    return true;
}

// The names of the built-in fields.
bool isBuiltin(const std::string& name) {
    return name == "x" || name == "y" || name == "z" || name == "xyz" || name == "wave";
}

// The built-in field `name` (isBuiltin) at the nodes of `mesh`.
void builtinField(const std::string& name, const tri_mesh& mesh, Field& field) {
    const int n = mesh.getnNode();
    Real lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int k = 0; k < n; ++k) {
        const vector p = mesh.getNodePtr(k)->getVector();
        const Real c[3] = {p.getx(), p.gety(), p.getz()};
        for (int i = 0; i < 3; ++i) {
            lo[i] = k == 0 ? c[i] : std::min(lo[i], c[i]);
            hi[i] = k == 0 ? c[i] : std::max(hi[i], c[i]);
        }
    }
    Real s = 0.5 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                             (hi[2] - lo[2]) * (hi[2] - lo[2]));
    if (!(s > 0)) s = 1;
    field.nComp = name == "xyz" ? 3 : 1;
    for (int k = 0; k < n; ++k) {
        const vector p = mesh.getNodePtr(k)->getVector();
        const Real c[3] = {p.getx(), p.gety(), p.getz()};
        if (name == "xyz") {
            field.values.insert(field.values.end(), c, c + 3);
        } else if (name == "wave") {
            Real u[3];
            for (int i = 0; i < 3; ++i) u[i] = (c[i] - 0.5 * (lo[i] + hi[i])) / s;
            field.values.push_back(std::sin(3 * u[0]) * std::cos(2 * u[1]) + u[2]);
        } else {
            field.values.push_back(c[name[0] - 'x']);
        }
    }
}

// One row per node, 17 significant digits, "nan" for a value that is not a number.
void writeRows(std::ostream& out, const std::vector<Real>& values, int nComp) {
    char text[32];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i]))
            out << "nan";
        else {
            std::snprintf(text, sizeof text, "%.17g", values[i]);
            out << text;
        }
        out << ((i + 1) % static_cast<std::size_t>(nComp) == 0 ? '\n' : ' ');
    }
}

// The colour of t in [0, 1] on the ramp blue, cyan, green, yellow, red.
std::array<int, 3> ramp(Real t) {
    static const int stops[5][3] = {
        {0, 0, 255}, {0, 255, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}};
    const Real x = std::min(std::max(t, Real(0)), Real(1)) * 4;
    const int i = std::min(static_cast<int>(x), 3);
    const Real f = x - i;
    std::array<int, 3> rgb;
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<int>(std::lround(stops[i][c] + f * (stops[i + 1][c] - stops[i][c])));
    return rgb;
}

// The target mesh as ascii PLY with the field as vertex colours (see the header).
bool writePly(const std::string& file, const tri_mesh& mesh, const std::vector<Real>& values,
              int nComp) {
    const int n = mesh.getnNode();
    std::vector<Real> magnitude(static_cast<std::size_t>(n));
    Real lo = std::numeric_limits<Real>::infinity(), hi = -lo;
    for (int k = 0; k < n; ++k) {
        Real sum = 0;
        for (int c = 0; c < nComp; ++c) sum += values[k * nComp + c] * values[k * nComp + c];
        magnitude[k] = nComp == 1 ? values[k] : std::sqrt(sum);
        if (!std::isnan(magnitude[k]))
            lo = std::min(lo, magnitude[k]), hi = std::max(hi, magnitude[k]);
    }
    std::ofstream out(file);
    out << "ply\nformat ascii 1.0\ncomment field from ostrel-map, " << nComp
        << " component(s), from " << lo << " (blue) to " << hi << " (red)\n"
        << "element vertex " << n << "\nproperty double x\nproperty double y\nproperty double z\n"
        << "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    for (int c = 0; c < nComp; ++c)
        out << "property double value" << (nComp == 1 ? "" : "_" + std::to_string(c)) << "\n";
    out << "element face " << mesh.getnTri() << "\nproperty list uchar int vertex_indices\n"
        << "end_header\n";
    char text[96];
    for (int k = 0; k < n; ++k) {
        const vector p = mesh.getNodePtr(k)->getVector();
        std::array<int, 3> rgb = {128, 128, 128};
        if (!std::isnan(magnitude[k])) rgb = ramp(hi > lo ? (magnitude[k] - lo) / (hi - lo) : 0.5);
        std::snprintf(text, sizeof text, "%.17g %.17g %.17g %d %d %d", p.getx(), p.gety(), p.getz(),
                      rgb[0], rgb[1], rgb[2]);
        out << text << ' ';
        writeRows(out, std::vector<Real>(&values[k * nComp], &values[k * nComp] + nComp), nComp);
    }
    const Ostrel::tri_node* first = mesh.getNodePtr(0);
    for (int t = 0; t < mesh.getnTri(); ++t) {
        const Ostrel::tri_face* f = mesh.getTriPtr(t);
        out << 3;
        for (int j = 0; j < 3; ++j) out << ' ' << (f->getNode(j) - first);
        out << '\n';
    }
    out.flush();
    return static_cast<bool>(out);
}

// Reads a mesh file; false with one line on standard error (the reader writes its own first).
// Its points alone are enough for a target (a scan); a source without triangles is refused
// after the read, by name.
bool readMesh(const std::string& file, tri_mesh& mesh) {
    const int r = mesh.importNodesFromFile(file.c_str(), false);
    if (r != 0)
        std::cerr << "ostrel-map: cannot read the mesh " << file << " (error " << r << ")\n";
    return r == 0;
}

// Reports the target nodes without a value on standard error: how many, why, and the first ten.
void reportFar(const std::vector<std::int64_t>& far, int nNode, const std::string& why) {
    std::cerr << "ostrel-map: " << far.size() << " of " << nNode
              << " target nodes without a value (" << why << "), written as nan:";
    for (std::size_t i = 0; i < far.size() && i < 10; ++i) std::cerr << ' ' << far[i];
    std::cerr << (far.size() > 10 ? " ...\n" : "\n");
}

// Reads the stored operator of --weights for these meshes; false with one line on standard
// error (the reader writes its own first).
bool loadWeights(const std::string& file, const tri_mesh& source, const tri_mesh& target,
                 Ostrel::tri_transfer_operator& w) {
    if (Ostrel::loadTransferOperator(file.c_str(), w) != 0) {
        std::cerr << "ostrel-map: cannot read the weights " << file << "\n";
        return false;
    }
    if (w.site != Ostrel::FieldSite::node || w.nRow != target.getnNode() ||
        w.nColumn != source.getnNode()) {
        std::cerr << "ostrel-map: " << file << ": an operator of " << w.nRow << " rows and "
                  << w.nColumn << " columns"
                  << (w.site == Ostrel::FieldSite::node ? "" : " of triangles") << ", not of the "
                  << target.getnNode() << " target nodes and the " << source.getnNode()
                  << " source nodes\n";
        return false;
    }
    return true;
}

struct Options {
    std::string field, function, out, ply, vtk, writeWeights, weights, source, target;
    Real maxDistance = std::numeric_limits<Real>::infinity();
    bool hasMaxDistance = false;
    Ostrel::TransferAlong along = Ostrel::TransferAlong::nearest;
    bool hasAlong = false;
    int threads = 0;
    bool report = false, vtkAscii = false;
};

// The command line into `o`; false with the usage on standard error.
bool parseArguments(int argc, char** argv, Options& o) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (arg == "--field" && hasValue) {
            o.field = argv[++i];
        } else if (arg == "--function" && hasValue) {
            o.function = argv[++i];
            ok = isBuiltin(o.function);
        } else if (arg == "--out" && hasValue) {
            o.out = argv[++i];
        } else if (arg == "--ply" && hasValue) {
            o.ply = argv[++i];
        } else if (arg == "--vtk" && hasValue) {
            o.vtk = argv[++i];
        } else if (arg == "--vtk-ascii") {
            o.vtkAscii = true;
        } else if (arg == "--write-weights" && hasValue) {
            o.writeWeights = argv[++i];
        } else if (arg == "--weights" && hasValue) {
            o.weights = argv[++i];
        } else if (arg == "--max-distance" && hasValue) {
            char* end = nullptr;
            o.maxDistance = std::strtod(argv[++i], &end);
            ok = *end == '\0' && end != argv[i] && o.maxDistance >= 0;
            o.hasMaxDistance = true;
        } else if (arg == "--along" && hasValue) {
            const std::string how = argv[++i];
            ok = how == "nearest" || how == "normal";
            o.along = how == "normal" ? Ostrel::TransferAlong::normal : o.along;
            o.hasAlong = true;
        } else if (arg == "--threads" && hasValue) {
            char* end = nullptr;
            const long t = std::strtol(argv[++i], &end, 10);
            ok = *end == '\0' && end != argv[i] && t >= 0 && t <= 1024;
            o.threads = static_cast<int>(t);
        } else if (arg == "--report") {
            o.report = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            ok = false;
        } else {
            files.push_back(arg);
        }
        if (!ok) {
            std::cerr << "ostrel-map: bad argument '" << arg
                      << (argv[i] != arg ? " " + std::string(argv[i]) : "") << "'\n"
                      << USAGE;
            return false;
        }
    }
    if (files.size() != 2 || o.field.empty() == o.function.empty()) {
        std::cerr << "ostrel-map: give one of --field and --function, and two mesh files\n"
                  << USAGE;
        return false;
    }
    if (!o.weights.empty() && o.hasMaxDistance) {
        std::cerr
            << "ostrel-map: --max-distance does not apply to --weights (the stored operator's "
               "empty rows are the far nodes)\n"
            << USAGE;
        return false;
    }
    if (!o.weights.empty() && o.hasAlong) {
        std::cerr << "ostrel-map: --along does not apply to --weights (the stored operator's "
                     "rows are the mapping)\n"
                  << USAGE;
        return false;
    }
    o.source = files[0];
    o.target = files[1];
    return true;
}

// Writes the files the options ask for besides the weights' input: the rows (standard output
// or --out), the PLY, the VTK file and the weights; false with one line on standard error.
bool writeOutputs(const Options& o, const tri_mesh& target, const Ostrel::tri_transfer_operator& w,
                  const std::vector<Real>& values, int nComp) {
    const auto cannot = [](const std::string& file) {
        std::cerr << "ostrel-map: " << file << ": cannot be written\n";
        return false;
    };
    if (o.out.empty()) {
        writeRows(std::cout, values, nComp);
    } else {
        std::ofstream out(o.out);
        writeRows(out, values, nComp);
        out.flush();
        if (!out) return cannot(o.out);
    }
    if (!o.ply.empty() && !writePly(o.ply, target, values, nComp)) return cannot(o.ply);
    if (!o.vtk.empty()) {
        std::vector<unsigned char> valid(static_cast<std::size_t>(w.nRow), 1);
        for (std::int64_t i : w.far) valid[i] = 0;
        const std::vector<Ostrel::tri_field_array> arrays = {
            {"value", Ostrel::FieldSite::node, nComp, values.data(), nullptr},
            {"valid", Ostrel::FieldSite::node, 1, nullptr, valid.data()}};
        if (Ostrel::exportVtkFile(
                target, o.vtk.c_str(), arrays,
                o.vtkAscii ? Ostrel::VtkEncoding::ascii : Ostrel::VtkEncoding::raw) != 0)
            return cannot(o.vtk);
    }
    if (!o.writeWeights.empty() && Ostrel::saveTransferOperator(w, o.writeWeights.c_str()) != 0)
        return cannot(o.writeWeights);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::cout << USAGE;
            return 0;
        }
    Options o;
    if (!parseArguments(argc, argv, o)) return 1;
    tri_mesh source, target;
    if (!readMesh(o.source, source) || !readMesh(o.target, target)) return 2;
    if (o.report) {
        std::cerr << "source " << o.source << ":\n";
        Ostrel::printMeshReport(Ostrel::reportMesh(source), std::cerr);
        std::cerr << "target " << o.target << ":\n";
        Ostrel::printMeshReport(Ostrel::reportMesh(target), std::cerr);
    }
    if (source.getnTri() == 0) {
        std::cerr << "ostrel-map: the source mesh " << o.source << " has no triangles\n";
        return 2;
    }
    Field field;
    if (!o.function.empty()) builtinField(o.function, source, field);
    if (!o.field.empty() && !readField(o.field, source.getnNode(), field)) return 3;

    Ostrel::tri_transfer_operator w;
    if (!o.weights.empty() && !loadWeights(o.weights, source, target, w)) return 3;
    if (o.weights.empty()) {
        const Ostrel::tri_locator locator(source);
        Ostrel::tri_transfer_options options;
        options.along = o.along;
        options.maxDistance = o.maxDistance;
        options.batch.threads = o.threads;
        w = Ostrel::transferOperator(locator, Ostrel::FieldSite::node, target, options);
        if (!w.fellBack.empty())
            std::cerr << "ostrel-map: " << w.fellBack.size() << " of " << target.getnNode()
                      << " target nodes took their nearest location (their rays missed)\n";
    }
    if (w.status != Ostrel::ERR_NONE) {  // a built mesh has every corner in its node array
        std::cerr << "ostrel-map: the transfer failed (status " << w.status << ")\n";
        return 3;
    }
    std::vector<Real> values(static_cast<std::size_t>(w.nRow) * field.nComp);
    w.apply(field.values.data(), field.nComp, values.data());
    if (!writeOutputs(o, target, w, values, field.nComp)) return 4;
    if (!w.far.empty()) {
        std::ostringstream why;
        if (o.weights.empty())
            why << "farther than " << o.maxDistance << " from the source";
        else
            why << "empty rows of " << o.weights;
        reportFar(w.far, target.getnNode(), why.str());
    }
    return w.far.empty() ? 0 : 5;
}
