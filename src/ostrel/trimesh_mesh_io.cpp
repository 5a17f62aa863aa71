// Building a mesh: completing caller-filled records (regularize), building from arrays or from
// the triangles of another mesh, and reading and writing the text formats tri and OFF.
#include "ostrel/trimesh_mesh.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace Ostrel {

namespace {

// Error returns of the importers (listed with the declarations in the header).
const int ERR_CANNOT_OPEN = -1;
const int ERR_SYNTAX = -2;
const int ERR_BAD_COUNT = -3;
const int ERR_BAD_INDEX = -4;
const int ERR_BAD_VALUE = -5;
const int ERR_NO_MEMORY = -6;
const int ERR_NULL_ARRAY = -7;

// Counts above this would overflow the int arithmetic of 3 entries per triangle or node.
const int MAX_COUNT = INT_MAX / 3;

// Side j of triangle t is side 3t + j; it runs from corner j to corner j + 1 (mod 3).
inline int nextSide(int s) { return s % 3 == 2 ? s - 2 : s + 1; }

// The unordered node pair of one side: smaller and larger node key.
struct SideKey {
    int lo;
    int hi;
};

// Orders the sides by (lo, hi, side number): a counting sort by the smaller key, which is
// stable and so keeps the side numbers ascending, then inside each bucket (the sides whose
// smaller node is one node, a handful on a surface) an ordering by the larger key. Linear apart
// from the small per-bucket sorts; a node of very high valence falls back to std::sort.
// Keys lie in 0 .. nKey-1.
void sortSides(int nKey, const std::vector<SideKey>& keys, std::vector<int>& order) {
    const int nSide = static_cast<int>(keys.size());
    std::vector<int> start(static_cast<std::size_t>(nKey) + 1, 0);
    for (int s = 0; s < nSide; ++s) ++start[static_cast<std::size_t>(keys[s].lo) + 1];
    for (int k = 0; k < nKey; ++k) start[k + 1] += start[k];
    order.resize(static_cast<std::size_t>(nSide));
    for (int s = 0; s < nSide; ++s) order[start[keys[s].lo]++] = s;
    // Now start[k] is the end of bucket k and the beginning of bucket k + 1.
    const auto before = [&keys](int a, int b) {
        return keys[a].hi < keys[b].hi || (keys[a].hi == keys[b].hi && a < b);
    };
    int begin = 0;
    for (int k = 0; k < nKey; ++k) {
        const int end = start[k];
        if (end - begin > 16) {
            std::sort(order.begin() + begin, order.begin() + end, before);
        } else {
            for (int i = begin + 1; i < end; ++i) {
                const int v = order[i];
                int j = i;
                for (; j > begin && before(v, order[j - 1]); --j) order[j] = order[j - 1];
                order[j] = v;
            }
        }
        begin = end;
    }
}

// Calls f(first, count) for every run of sides in `order` with the same unordered node pair.
template <class F>
void forEachPair(const std::vector<SideKey>& keys, const std::vector<int>& order, F f) {
    const int nSide = static_cast<int>(order.size());
    for (int i = 0; i < nSide;) {
        const SideKey k = keys[order[i]];
        int j = i + 1;
        while (j < nSide && keys[order[j]].lo == k.lo && keys[order[j]].hi == k.hi) ++j;
        f(i, j - i);
        i = j;
    }
}

std::vector<SideKey> sideKeys(const std::vector<int>& corner) {
    std::vector<SideKey> keys(corner.size());
    for (std::size_t s = 0; s < corner.size(); ++s) {
        const int a = corner[s];
        const int b = corner[static_cast<std::size_t>(nextSide(static_cast<int>(s)))];
        keys[s] = a < b ? SideKey{a, b} : SideKey{b, a};
    }
    return keys;
}

// Checks the arrays of importFromArrays; 0, or an error code after one line on standard error
// (prefixed by `who`).
int checkArrays(const char* who, int nNode, const Real* xyz, int nTri, const int* corners) {
    if (nNode < 0 || nTri < 0) {
        std::cerr << who << ": negative count (" << nNode << " nodes, " << nTri << " triangles)\n";
        return ERR_BAD_COUNT;
    }
    if (nNode > MAX_COUNT || nTri > MAX_COUNT) {
        std::cerr << who << ": count too large (" << nNode << " nodes, " << nTri
                  << " triangles; at most " << MAX_COUNT << " each)\n";
        return ERR_BAD_COUNT;
    }
    if (nNode > 0 && xyz == nullptr) {
        std::cerr << who << ": " << nNode << " nodes but no coordinate array\n";
        return ERR_NULL_ARRAY;
    }
    if (nTri > 0 && corners == nullptr) {
        std::cerr << who << ": " << nTri << " triangles but no corner array\n";
        return ERR_NULL_ARRAY;
    }
    for (int k = 0; k < nNode; ++k)
        for (int c = 0; c < 3; ++c) {
            const Real v = xyz[3 * static_cast<std::size_t>(k) + c];
            if (!std::isfinite(v)) {
                std::cerr << who << ": node " << k << ": coordinate " << c << " is not finite ("
                          << v << ")\n";
                return ERR_BAD_VALUE;
            }
        }
    for (int t = 0; t < nTri; ++t) {
        const int* c = corners + 3 * static_cast<std::size_t>(t);
        for (int j = 0; j < 3; ++j)
            if (c[j] < 0 || c[j] >= nNode) {
                std::cerr << who << ": triangle " << t << ": corner " << j << " is node " << c[j]
                          << ", outside 0.." << nNode - 1 << "\n";
                return ERR_BAD_INDEX;
            }
        for (int j = 0; j < 3; ++j)
            if (c[j] == c[(j + 1) % 3]) {
                std::cerr << who << ": triangle " << t << ": corners " << std::min(j, (j + 1) % 3)
                          << " and " << std::max(j, (j + 1) % 3) << " are both node " << c[j]
                          << "\n";
                return ERR_BAD_INDEX;
            }
    }
    return 0;
}

// Binds the triangles to their edges and fills `normal` (one entry per triangle); returns
// whether the mesh is a consistently oriented manifold. `corner` holds a key per corner (side s
// starts at corner[s]) that tells nodes apart, `keys` and `order` the sides grouped by
// unordered key pair (sideKeys, sortSides). The edges of the triangles must be among
// edge[0 .. nEdge-1]; the triangles must have their three corners.
//
// Binding: every edge is reset to two empty slots; slot 0 for the triangle that runs along the
// edge, slot 1 for the one that runs against it; a second triangle running the same way takes
// the free slot, so that the walks still cross. Further triangles on one edge record go to
// slots 2, 3, ..., where the walks do not look.
bool bindAndOrient(tri_face* tri, int nTri, tri_edge* edge, int nEdge,
                   const std::vector<int>& corner, const std::vector<SideKey>& keys,
                   const std::vector<int>& order, TriNormalDirection* normal) {
    for (int e = 0; e < nEdge; ++e) {
        if (edge[e].getNTri() != 2) {
            edge[e].setNTri(2);
        } else {
            edge[e].setTri(0, nullptr);
            edge[e].setTri(1, nullptr);
        }
    }
    for (int t = 0; t < nTri; ++t) {
        tri_face* f = tri + t;
        for (int j = 0; j < 3; ++j) {
            tri_edge* e = f->getEdge(j);
            const int want = f->getOrder(j) ? 0 : 1;
            if (e->getTri(want) == nullptr)
                e->setTri(want, f);
            else if (e->getTri(1 - want) == nullptr)
                e->setTri(1 - want, f);
            else
                e->setTri(std::max(2, e->getNTri()), f);
        }
    }

    // Consistency, by unordered pair of node keys rather than by edge record, so that a pair
    // carried by several edge records is seen as what it is.
    const int nSide = 3 * nTri;
    const auto forward = [&corner](int s) { return corner[s] < corner[nextSide(s)]; };
    std::vector<int> across(static_cast<std::size_t>(nSide), -1);  // the paired side, or -1
    std::vector<char> crowded(static_cast<std::size_t>(nTri), 0);  // at a pair of 3 or more
    bool manifold = true;
    forEachPair(keys, order, [&](int first, int count) {
        if (count == 1) return;
        if (count > 2) {
            manifold = false;
            for (int i = 0; i < count; ++i) crowded[order[first + i] / 3] = 1;
            return;
        }
        const int a = order[first];
        const int b = order[first + 1];
        across[a] = b;
        across[b] = a;
        if (forward(a) == forward(b)) manifold = false;  // both run the same way
        if (tri[a / 3].getEdge(a % 3) != tri[b / 3].getEdge(b % 3)) manifold = false;
    });

    // Normal directions: a breadth-first pass over each connected part (connected through
    // pairs of exactly two triangles), each triangle compared with the part's first one.
    std::vector<signed char> flipped(static_cast<std::size_t>(nTri), -1);  // -1 unvisited
    std::vector<int> queue;
    queue.reserve(static_cast<std::size_t>(nTri));
    for (int root = 0; root < nTri; ++root) {
        if (flipped[root] >= 0) continue;
        const std::size_t partBegin = queue.size();
        flipped[root] = 0;
        queue.push_back(root);
        bool orientable = true;
        for (std::size_t q = partBegin; q < queue.size(); ++q) {
            const int t = queue[q];
            for (int j = 0; j < 3; ++j) {
                const int sd = 3 * t + j;
                const int o = across[sd];
                if (o < 0) continue;
                const int u = o / 3;
                const signed char want =
                    static_cast<signed char>(flipped[t] ^ (forward(sd) == forward(o) ? 1 : 0));
                if (flipped[u] < 0) {
                    flipped[u] = want;
                    queue.push_back(u);
                } else if (flipped[u] != want) {
                    orientable = false;
                }
            }
        }
        for (std::size_t q = partBegin; q < queue.size(); ++q) {
            const int t = queue[q];
            normal[t] = !orientable ? NA : (flipped[t] == 0 ? RH : LH);
        }
    }
    for (int t = 0; t < nTri; ++t)
        if (crowded[t] != 0) normal[t] = NA;
    return manifold;
}

// Builds `mesh` from arrays already checked by checkArrays: node k at xyz[3k..3k+2] with id
// ids[k] (k when ids is null), triangle t with corners corners[3t..3t+2] (node indices) and flag
// flags[t] (0 when null). One edge per unordered node pair, numbered in order of first use
// (triangles ascending, sides 0, 1, 2); node 0 of an edge is where its lowest-numbered triangle
// runs along it. When more than two triangles use a pair, the two lowest-numbered share the
// edge and every further one gets an edge of its own. Then what regularize does (per-node
// lists, binding, normal directions), reusing the grouping of the sides that numbered the
// edges; the normal directions are returned, for the caller to install. May throw bad_alloc.
std::unique_ptr<TriNormalDirection[]> buildFromArrays(tri_mesh& mesh, int nNode, const Real* xyz,
                                                      const int* ids, int nTri, const int* corners,
                                                      const int* flags) {
    const int nSide = 3 * nTri;
    // Node indices tell the nodes apart as well as their ids do.
    const std::vector<int> corner(corners, corners + nSide);
    const std::vector<SideKey> keys = sideKeys(corner);
    std::vector<int> order;
    sortSides(nNode, keys, order);
    // edgeOf[s] first holds the side that leads the edge of side s (s itself for a new edge).
    std::vector<int> edgeOf(static_cast<std::size_t>(nSide));
    forEachPair(keys, order, [&](int first, int count) {
        edgeOf[order[first]] = order[first];
        if (count > 1) edgeOf[order[first + 1]] = order[first];
        for (int i = 2; i < count; ++i) edgeOf[order[first + i]] = order[first + i];
    });
    // Number the edges by their leading side.
    std::vector<int> leader;
    leader.reserve(static_cast<std::size_t>(nSide));
    for (int s = 0; s < nSide; ++s) {
        if (edgeOf[s] == s) {
            edgeOf[s] = static_cast<int>(leader.size());
            leader.push_back(s);
        } else {
            edgeOf[s] = edgeOf[edgeOf[s]];
        }
    }
    const int nEdge = static_cast<int>(leader.size());

    mesh.reinitialize(nNode, nEdge, nTri);
    tri_node* node = mesh.getNodePtr(0);
    for (int k = 0; k < nNode; ++k) {
        const Real* p = xyz + 3 * static_cast<std::size_t>(k);
        node[k].setId(ids != nullptr ? ids[k] : k);
        node[k].setCoordinate(p[0], p[1], p[2]);
    }
    tri_edge* edge = mesh.getEdgePtr(0);
    for (int e = 0; e < nEdge; ++e) {
        const int s = leader[e];
        edge[e].setId(e);
        edge[e].setNode(0, node + corner[s]);
        edge[e].setNode(1, node + corner[nextSide(s)]);
    }
    tri_face* tri = mesh.getTriPtr(0);
    for (int t = 0; t < nTri; ++t) {
        tri[t].setId(t);
        tri[t].setFlag(flags != nullptr ? flags[t] : 0);
        tri[t].setEdge3(edge + edgeOf[3 * t], edge + edgeOf[3 * t + 1], edge + edgeOf[3 * t + 2]);
    }
    mesh.buildNodeToFace();  // cannot refuse: the ids are checked
    std::unique_ptr<TriNormalDirection[]> normal(
        new TriNormalDirection[static_cast<std::size_t>(nTri)]);
    bindAndOrient(tri, nTri, edge, nEdge, corner, keys, order, normal.get());
    return normal;
}

// ---- text files ---------------------------------------------------------------------------

// One white-space separated field of a line.
struct Field {
    const char* begin;
    const char* end;
    std::string text() const { return std::string(begin, end); }
};

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The lines of a text held in memory, '#' to the end of a line being a comment; lines with
// nothing but blanks and comments are skipped. Of a line's fields only the first `keep` are
// stored (all are counted), so that a long line of junk costs no memory.
class TextLines {
public:
    explicit TextLines(const std::string& text)
        : pos_(text.data()), end_(text.data() + text.size()) {}

    // How many fields of a line to store from now on.
    void keep(std::size_t n) { keep_ = n; }

    // The fields of the next line with content; false at the end of the text.
    bool next(std::vector<Field>& fields) {
        while (pos_ < end_) {
            const char* eol = pos_;
            while (eol < end_ && *eol != '\n') ++eol;
            ++line_;
            fields.clear();
            count_ = 0;
            const char* p = pos_;
            while (p < eol && *p != '#') {
                while (p < eol && isBlank(*p)) ++p;
                if (p == eol || *p == '#') break;
                const char* b = p;
                while (p < eol && !isBlank(*p) && *p != '#') ++p;
                if (count_++ < keep_) fields.push_back({b, p});
            }
            pos_ = eol < end_ ? eol + 1 : end_;
            if (count_ > 0) return true;
        }
        return false;
    }
    // Number of fields on the line last read (more than are stored when it is long).
    std::size_t count() const { return count_; }
    // Number of the line last read (1 for the first line; the last line at the end).
    long long line() const { return line_ > 0 ? line_ : 1; }
    // Bytes not yet read.
    long long remaining() const { return static_cast<long long>(end_ - pos_); }

private:
    const char* pos_;
    const char* end_;
    long long line_ = 0;  // a file of more than INT_MAX lines is possible
    std::size_t count_ = 0;
    std::size_t keep_ = 8;  // enough for every line but an OFF face
};

enum class Parse { ok, notNumber, outOfRange };

// A decimal integer; a leading '+' is accepted.
Parse parseInteger(const Field& f, long long& value) {
    const char* b = f.begin;
    if (f.end - b > 1 && *b == '+' && b[1] != '-') ++b;
    const auto r = std::from_chars(b, f.end, value);
    if (r.ec == std::errc::result_out_of_range && r.ptr == f.end) return Parse::outOfRange;
    if (r.ec != std::errc() || r.ptr != f.end) return Parse::notNumber;
    return Parse::ok;
}

// A decimal floating-point number, independent of the locale; a leading '+' is accepted.
// outOfRange for NaN, infinities and values beyond the range of Real; values below its range
// become zero or a subnormal.
Parse parseReal(const Field& f, Real& value) {
    const char* b = f.begin;
    if (f.end - b > 1 && *b == '+' && b[1] != '-') ++b;
    const auto r = std::from_chars(b, f.end, value);
    if (r.ptr != f.end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return Parse::notNumber;
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: tell them apart by the exponent's sign, by strtod on a copy.
        const std::string copy(b, f.end);
        value = std::strtod(copy.c_str(), nullptr);
    }
    return std::isfinite(value) ? Parse::ok : Parse::outOfRange;
}

// Where the reader is, for the one-line messages "<file>:<line>: <what>".
struct Place {
    const char* file;
    const TextLines& lines;
};

int fail(const Place& at, int code, const std::string& what) {
    std::cerr << at.file << ":" << at.lines.line() << ": " << what << "\n";
    return code;
}

// Reads a whole regular file into `text`; 0, or ERR_CANNOT_OPEN after one line on standard
// error. A device or a pipe is refused: its size is unknown and its content could be endless.
int readWholeFile(const char* fname, std::string& text) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fname, ec)) {
        std::cerr << fname << ": cannot open: "
                  << (std::filesystem::exists(fname, ec) ? "not a regular file" : "no such file")
                  << "\n";
        return ERR_CANNOT_OPEN;
    }
    std::ifstream in(fname, std::ios::binary);
    const std::uintmax_t size = std::filesystem::file_size(fname, ec);
    if (!in || ec) {
        std::cerr << fname << ": cannot open for reading\n";
        return ERR_CANNOT_OPEN;
    }
    text.resize(static_cast<std::size_t>(size));
    in.read(&text[0], static_cast<std::streamsize>(size));
    text.resize(static_cast<std::size_t>(in.gcount()));  // the file may have shrunk meanwhile
    return 0;
}

// What a reader hands to buildFromArrays.
struct MeshArrays {
    int nNode = 0;
    int nTri = 0;
    std::vector<Real> xyz;
    std::vector<int> ids;      // empty: node k has id k
    std::vector<int> corners;  // node indices
    std::vector<int> flags;    // empty: all 0
};

// True when `n` records of `fields` numbers each (at least two bytes a number: a digit and a
// separator, the last one possibly without) fit in `bytes`.
bool fits(long long n1, int fields1, long long n2, int fields2, long long bytes) {
    const long long numbers = n1 * fields1 + n2 * fields2;
    return numbers == 0 || 2 * numbers - 1 <= bytes;
}

// Checks a header's two counts: 0, or an error code after the message.
int checkCounts(const Place& at, const TextLines& lines, long long nNode, long long nTri,
                int nodeFields, int triFields, const char* nodeWord, const char* triWord) {
    if (nNode < 0 || nTri < 0)
        return fail(at, ERR_BAD_COUNT,
                    "negative count (" + std::to_string(nNode) + " " + nodeWord + ", " +
                        std::to_string(nTri) + " " + triWord + ")");
    if (nNode > MAX_COUNT || nTri > MAX_COUNT)
        return fail(at, ERR_BAD_COUNT,
                    "count too large (" + std::to_string(nNode) + " " + nodeWord + ", " +
                        std::to_string(nTri) + " " + triWord + "; at most " +
                        std::to_string(MAX_COUNT) + " each)");
    if (!fits(nNode, nodeFields, nTri, triFields, lines.remaining()))
        return fail(at, ERR_BAD_COUNT,
                    std::to_string(nNode) + " " + nodeWord + " and " + std::to_string(nTri) + " " +
                        triWord + " cannot fit in the " + std::to_string(lines.remaining()) +
                        " bytes that follow");
    return 0;
}

std::string quoted(const Field& f) {
    std::string t = f.text();
    if (t.size() > 40) t = t.substr(0, 40) + "...";
    return "'" + t + "'";
}

// Parses the coordinates in fields[first..first+2].
int readPoint(const Place& at, const std::vector<Field>& fields, int first, Real* xyz) {
    for (int c = 0; c < 3; ++c) {
        const Field& f = fields[static_cast<std::size_t>(first + c)];
        const Parse r = parseReal(f, xyz[c]);
        if (r == Parse::notNumber)
            return fail(at, ERR_SYNTAX, "coordinate " + quoted(f) + " is not a number");
        if (r == Parse::outOfRange)
            return fail(at, ERR_BAD_VALUE, "coordinate " + quoted(f) + " is not finite");
    }
    return 0;
}

// An integer field within [lo, hi]; `what` names it in the messages.
int readInteger(const Place& at, const Field& f, long long lo, long long hi, int rangeCode,
                const char* what, long long& value) {
    const Parse r = parseInteger(f, value);
    if (r == Parse::notNumber)
        return fail(at, ERR_SYNTAX, std::string(what) + " " + quoted(f) + " is not an integer");
    if (r == Parse::outOfRange)
        return fail(at, rangeCode, std::string(what) + " " + quoted(f) + " is too large");
    if (value < lo || value > hi)
        return fail(at, rangeCode,
                    std::string(what) + " " + quoted(f) + " is outside " + std::to_string(lo) +
                        ".." + std::to_string(hi));
    return 0;
}

// A triangle must not list one node twice; `word` says how the file names nodes.
int checkCorners(const Place& at, const long long* c, const char* word) {
    for (int j = 0; j < 3; ++j)
        if (c[j] == c[(j + 1) % 3])
            return fail(at, ERR_BAD_INDEX,
                        std::string("a triangle lists node ") + word + " " + std::to_string(c[j]) +
                            " twice");
    return 0;
}

// The tri format. mode 0: node lines "x y z", triangle lines "a b c" of node indices; mode 1:
// node lines "id x y z", triangle lines of ids; mode 2: as 1 with triangle lines "a b c mat".
int readTri(const char* fname, int mode, const std::string& text, MeshArrays& out) {
    TextLines lines(text);
    const Place at{fname, lines};
    std::vector<Field> fields;
    if (!lines.next(fields)) return fail(at, ERR_SYNTAX, "the file has no line \"nNode nTri\"");
    if (lines.count() != 2)
        return fail(
            at, ERR_SYNTAX,
            "expected the line \"nNode nTri\", found " + std::to_string(lines.count()) + " fields");
    long long n = 0, m = 0;
    int bad = readInteger(at, fields[0], LLONG_MIN, LLONG_MAX, ERR_BAD_COUNT, "node count", n);
    if (bad == 0)
        bad = readInteger(at, fields[1], LLONG_MIN, LLONG_MAX, ERR_BAD_COUNT, "triangle count", m);
    if (bad != 0) return bad;
    const int nodeFields = mode == 0 ? 3 : 4;
    const int triFields = mode == 2 ? 4 : 3;
    bad = checkCounts(at, lines, n, m, nodeFields, triFields, "nodes", "triangles");
    if (bad != 0) return bad;

    out.nNode = static_cast<int>(n);
    out.nTri = static_cast<int>(m);
    out.xyz.resize(3 * static_cast<std::size_t>(n));
    out.corners.resize(3 * static_cast<std::size_t>(m));
    // Ids: distinct, not negative, within the bound of the per-node lists.
    const long long maxId = 4 * n + 1023;
    std::vector<int> indexOfId;
    if (mode != 0) {
        out.ids.resize(static_cast<std::size_t>(n));
        indexOfId.assign(static_cast<std::size_t>(maxId) + 1, -1);
    }
    if (mode == 2) out.flags.resize(static_cast<std::size_t>(m));

    for (long long k = 0; k < n; ++k) {
        if (!lines.next(fields))
            return fail(at, ERR_SYNTAX,
                        "the file ends after " + std::to_string(k) + " of " + std::to_string(n) +
                            " node lines");
        if (lines.count() != static_cast<std::size_t>(nodeFields))
            return fail(at, ERR_SYNTAX,
                        std::string("expected ") +
                            (mode == 0 ? "3 numbers \"x y z\"" : "4 numbers \"id x y z\"") +
                            " on a node line, found " + std::to_string(lines.count()));
        if (mode != 0) {
            long long id = 0;
            bad = readInteger(at, fields[0], 0, maxId, ERR_BAD_INDEX, "node id", id);
            if (bad != 0) return bad;
            int& index = indexOfId[static_cast<std::size_t>(id)];
            if (index >= 0)
                return fail(at, ERR_BAD_INDEX,
                            "node id " + std::to_string(id) + " repeats (node " +
                                std::to_string(index) + " has it)");
            index = static_cast<int>(k);
            out.ids[static_cast<std::size_t>(k)] = static_cast<int>(id);
        }
        bad = readPoint(at, fields, mode == 0 ? 0 : 1, &out.xyz[3 * static_cast<std::size_t>(k)]);
        if (bad != 0) return bad;
    }
    for (long long t = 0; t < m; ++t) {
        if (!lines.next(fields))
            return fail(at, ERR_SYNTAX,
                        "the file ends after " + std::to_string(t) + " of " + std::to_string(m) +
                            " triangle lines");
        if (lines.count() != static_cast<std::size_t>(triFields))
            return fail(at, ERR_SYNTAX,
                        std::string("expected ") +
                            (mode == 2 ? "4 integers \"a b c mat\"" : "3 integers \"a b c\"") +
                            " on a triangle line, found " + std::to_string(lines.count()));
        long long raw[3];
        for (int j = 0; j < 3; ++j) {
            bad = mode == 0 ? readInteger(at, fields[static_cast<std::size_t>(j)], 0, n - 1,
                                          ERR_BAD_INDEX, "node index", raw[j])
                            : readInteger(at, fields[static_cast<std::size_t>(j)], 0, maxId,
                                          ERR_BAD_INDEX, "node id", raw[j]);
            if (bad != 0) return bad;
            if (mode != 0 && indexOfId[static_cast<std::size_t>(raw[j])] < 0)
                return fail(at, ERR_BAD_INDEX, "no node has id " + std::to_string(raw[j]));
        }
        bad = checkCorners(at, raw, mode == 0 ? "index" : "id");
        if (bad != 0) return bad;
        int* c = &out.corners[3 * static_cast<std::size_t>(t)];
        for (int j = 0; j < 3; ++j)
            c[j] =
                mode == 0 ? static_cast<int>(raw[j]) : indexOfId[static_cast<std::size_t>(raw[j])];
        if (mode == 2) {
            long long mat = 0;
            bad = readInteger(at, fields[3], INT_MIN, INT_MAX, ERR_BAD_VALUE, "material", mat);
            if (bad != 0) return bad;
            out.flags[static_cast<std::size_t>(t)] = static_cast<int>(mat);
        }
    }
    if (lines.next(fields))
        return fail(at, ERR_SYNTAX,
                    "unexpected " + quoted(fields[0]) + " after the last triangle line");
    return 0;
}

// True for the header keywords of the OFF family that carry three coordinates first: OFF with
// optional prefixes ST (texture), C (colour), N (normal), in this order.
bool isOffKeyword(const std::string& w) {
    std::size_t i = 0;
    if (w.compare(i, 2, "ST") == 0) i += 2;
    if (w.compare(i, 1, "C") == 0) i += 1;
    if (w.compare(i, 1, "N") == 0) i += 1;
    return w.compare(i, std::string::npos, "OFF") == 0;
}

bool looksLikeKeyword(const Field& f) {
    return f.end > f.begin &&
           ((*f.begin >= 'A' && *f.begin <= 'Z') || (*f.begin >= 'a' && *f.begin <= 'z'));
}

// OFF: an optional keyword line ("OFF", "COFF", ...; the counts may follow on the same line),
// "nVertex nFace [nEdge]", vertex lines "x y z [more columns]", face lines "k i1 .. ik [colour
// columns]"; a polygon of k corners becomes the fan (i1, ij, ij+1), j = 2 .. k-1.
int readOff(const char* fname, const std::string& text, MeshArrays& out) {
    TextLines lines(text);
    const Place at{fname, lines};
    std::vector<Field> fields;
    if (!lines.next(fields)) return fail(at, ERR_SYNTAX, "the file has no OFF header");
    std::size_t first = 0;
    if (looksLikeKeyword(fields[0])) {
        const std::string word = fields[0].text();
        if (!isOffKeyword(word))
            return fail(at, ERR_SYNTAX,
                        "unsupported header " + quoted(fields[0]) +
                            " (expected OFF, COFF, NOFF, STOFF or the like)");
        first = 1;  // the counts may follow the keyword on its line
        if (lines.count() == 1) {
            if (!lines.next(fields))
                return fail(at, ERR_SYNTAX, "no line \"nVertex nFace nEdge\" after the header");
            first = 0;
        }
    }
    const std::size_t nCounts = lines.count() - first;
    if (nCounts < 2 || nCounts > 3)
        return fail(at, ERR_SYNTAX,
                    "expected the line \"nVertex nFace nEdge\", found " + std::to_string(nCounts) +
                        " fields");
    long long n = 0, m = 0, unusedEdges = 0;
    int bad =
        readInteger(at, fields[first], LLONG_MIN, LLONG_MAX, ERR_BAD_COUNT, "vertex count", n);
    if (bad == 0)
        bad = readInteger(at, fields[first + 1], LLONG_MIN, LLONG_MAX, ERR_BAD_COUNT, "face count",
                          m);
    if (bad == 0 && nCounts == 3)
        bad = readInteger(at, fields[first + 2], LLONG_MIN, LLONG_MAX, ERR_BAD_COUNT, "edge count",
                          unusedEdges);
    if (bad != 0) return bad;
    bad = checkCounts(at, lines, n, m, 3, 4, "vertices", "faces");
    if (bad != 0) return bad;

    out.nNode = static_cast<int>(n);
    out.xyz.resize(3 * static_cast<std::size_t>(n));
    for (long long k = 0; k < n; ++k) {
        if (!lines.next(fields))
            return fail(at, ERR_SYNTAX,
                        "the file ends after " + std::to_string(k) + " of " + std::to_string(n) +
                            " vertex lines");
        if (lines.count() < 3)
            return fail(at, ERR_SYNTAX,
                        "expected \"x y z\" on a vertex line, found " +
                            std::to_string(lines.count()) + " fields");
        bad = readPoint(at, fields, 0, &out.xyz[3 * static_cast<std::size_t>(k)]);
        if (bad != 0) return bad;
    }
    // Every face needs at least 4 fields and so 8 bytes; the reservation is bounded by the file.
    out.corners.reserve(3 * static_cast<std::size_t>(m));
    lines.keep(std::numeric_limits<std::size_t>::max());  // a face line keeps its corners
    std::vector<int> poly;
    for (long long t = 0; t < m; ++t) {
        if (!lines.next(fields))
            return fail(at, ERR_SYNTAX,
                        "the file ends after " + std::to_string(t) + " of " + std::to_string(m) +
                            " face lines");
        long long k = 0;
        const Parse r = parseInteger(fields[0], k);
        if (r == Parse::notNumber)
            return fail(at, ERR_SYNTAX, "corner count " + quoted(fields[0]) + " is not an integer");
        if (r == Parse::outOfRange || k < 3)
            return fail(at, ERR_BAD_COUNT,
                        "a face needs at least 3 corners, found " + quoted(fields[0]));
        if (k > static_cast<long long>(lines.count()) - 1)
            return fail(at, ERR_SYNTAX,
                        "the face line lists " + std::to_string(lines.count() - 1) + " of its " +
                            std::to_string(k) + " corners");
        // Each corner takes two bytes of the file, so this count cannot overflow before the
        // file would be larger than any int count.
        if (static_cast<long long>(out.corners.size()) / 3 + (k - 2) > MAX_COUNT)
            return fail(at, ERR_BAD_COUNT,
                        "more than " + std::to_string(MAX_COUNT) +
                            " triangles after splitting the polygons");
        poly.resize(static_cast<std::size_t>(k));
        for (long long j = 0; j < k; ++j) {
            long long v = 0;
            bad = readInteger(at, fields[static_cast<std::size_t>(1 + j)], 0, n - 1, ERR_BAD_INDEX,
                              "vertex index", v);
            if (bad != 0) return bad;
            poly[static_cast<std::size_t>(j)] = static_cast<int>(v);
        }
        for (long long j = 1; j + 1 < k; ++j) {
            const long long c[3] = {poly[0], poly[static_cast<std::size_t>(j)],
                                    poly[static_cast<std::size_t>(j + 1)]};
            bad = checkCorners(at, c, "index");
            if (bad != 0) return bad;
            for (const long long v : c) out.corners.push_back(static_cast<int>(v));
        }
    }
    if (lines.next(fields))
        return fail(at, ERR_SYNTAX,
                    "unexpected " + quoted(fields[0]) + " after the last face line");
    out.nTri = static_cast<int>(out.corners.size() / 3);
    return 0;
}

// Reads `fname` with `parse` and builds `built` from what it read; 0, or an error code after
// one line on standard error. An allocation failure is an error return.
template <class Parse>
int loadFile(const char* who, const char* fname, Parse parse, tri_mesh& built,
             std::unique_ptr<TriNormalDirection[]>& normal) {
    if (fname == nullptr) {
        std::cerr << who << ": no file name\n";
        return ERR_CANNOT_OPEN;
    }
    try {
        MeshArrays a;
        {
            std::string text;
            int r = readWholeFile(fname, text);
            if (r == 0) r = parse(fname, text, a);
            if (r != 0) return r;
        }
        normal =
            buildFromArrays(built, a.nNode, a.xyz.data(), a.ids.empty() ? nullptr : a.ids.data(),
                            a.nTri, a.corners.data(), a.flags.empty() ? nullptr : a.flags.data());
    } catch (const std::bad_alloc&) {
        std::cerr << fname << ": out of memory\n";
        return ERR_NO_MEMORY;
    }
    return 0;
}

struct TriReader {
    int mode;
    int operator()(const char* fname, const std::string& text, MeshArrays& a) const {
        return readTri(fname, mode, text, a);
    }
};

}  // namespace

// ---- completing a mesh ----------------------------------------------------------------------

bool tri_mesh::regularize() {
    // Per-node lists first: they validate the node ids, which key everything below.
    if (!buildNodeToFace()) return false;
    std::vector<int> corner(3 * static_cast<std::size_t>(nTri_));
    for (int t = 0; t < nTri_; ++t)
        for (int j = 0; j < 3; ++j) corner[3 * t + j] = tri_[t].getNode(j)->getId();
    const std::vector<SideKey> keys = sideKeys(corner);
    std::vector<int> order;
    sortSides(nNodeToFace_, keys, order);
    std::unique_ptr<TriNormalDirection[]> normal(
        new TriNormalDirection[static_cast<std::size_t>(nTri_)]);
    const bool manifold =
        bindAndOrient(tri_, nTri_, edge_, nEdge_, corner, keys, order, normal.get());
    delete[] normal_;
    normal_ = normal.release();
    return manifold;
}

// ---- building from arrays -------------------------------------------------------------------

int tri_mesh::importFromArrays(int nNode, const Real* xyz, int nTri, const int* corners,
                               const int* flags) {
    const int bad = checkArrays("importFromArrays", nNode, xyz, nTri, corners);
    if (bad != 0) return bad;
    try {
        tri_mesh built;
        built.normal_ = buildFromArrays(built, nNode, xyz, nullptr, nTri, corners, flags).release();
        swapContent(built);
    } catch (const std::bad_alloc&) {
        std::cerr << "importFromArrays: out of memory for " << nNode << " nodes and " << nTri
                  << " triangles\n";
        return ERR_NO_MEMORY;
    }
    return 0;
}

void tri_mesh::ImportByTri(int n, const tri_face** tris) {
    if (n < 0 || n > MAX_COUNT) {
        std::cerr << "ImportByTri: bad triangle count " << n << "\n";
        return;
    }
    if (n > 0 && tris == nullptr) {
        std::cerr << "ImportByTri: " << n << " triangles but no array\n";
        return;
    }
    try {
        std::vector<Real> xyz;
        std::vector<int> corners(3 * static_cast<std::size_t>(n));
        std::vector<int> flags(static_cast<std::size_t>(n));
        // Corners equivalent under tri_sort (the same snapped position) become one node.
        std::map<const tri_node*, int, tri_sort> nodeOf;
        for (int t = 0; t < n; ++t) {
            const tri_face* f = tris[t];
            if (f == nullptr) {
                std::cerr << "ImportByTri: triangle " << t << " is null\n";
                return;
            }
            for (int j = 0; j < 3; ++j) {
                const tri_node* nd = f->getNode(j);
                if (nd == nullptr) {
                    std::cerr << "ImportByTri: triangle " << t << " lacks corner " << j << "\n";
                    return;
                }
                if (!std::isfinite(nd->getx()) || !std::isfinite(nd->gety()) ||
                    !std::isfinite(nd->getz())) {
                    std::cerr << "ImportByTri: triangle " << t << ": corner " << j
                              << " has a coordinate that is not finite\n";
                    return;
                }
                const auto ins = nodeOf.emplace(nd, static_cast<int>(nodeOf.size()));
                if (ins.second) {
                    xyz.push_back(nd->getx());
                    xyz.push_back(nd->gety());
                    xyz.push_back(nd->getz());
                }
                corners[3 * static_cast<std::size_t>(t) + j] = ins.first->second;
            }
            for (int j = 0; j < 3; ++j) {
                const std::size_t c = 3 * static_cast<std::size_t>(t);
                if (corners[c + j] == corners[c + (j + 1) % 3]) {
                    std::cerr << "ImportByTri: triangle " << t << ": corners "
                              << std::min(j, (j + 1) % 3) << " and " << std::max(j, (j + 1) % 3)
                              << " merge into one node\n";
                    return;
                }
            }
            flags[t] = f->getFlag();
        }
        const int nNode = static_cast<int>(nodeOf.size());
        if (checkArrays("ImportByTri", nNode, xyz.data(), n, corners.data()) != 0) return;
        tri_mesh built;
        built.normal_ =
            buildFromArrays(built, nNode, xyz.data(), nullptr, n, corners.data(), flags.data())
                .release();
        swapContent(built);
    } catch (const std::bad_alloc&) {
        std::cerr << "ImportByTri: out of memory for " << n << " triangles\n";
    }
}

// ---- files ----------------------------------------------------------------------------------

int tri_mesh::importFromTriFile(const char* fname, bool verbose) {
    tri_mesh built;
    std::unique_ptr<TriNormalDirection[]> normal;
    const int r = loadFile("importFromTriFile", fname, TriReader{0}, built, normal);
    if (r != 0) return r;
    built.normal_ = normal.release();
    swapContent(built);
    if (verbose) printSummary(std::cout);
    return 0;
}

int tri_mesh::importFromTriFileById(const char* fname, bool verbose) {
    tri_mesh built;
    std::unique_ptr<TriNormalDirection[]> normal;
    const int r = loadFile("importFromTriFileById", fname, TriReader{1}, built, normal);
    if (r != 0) return r;
    built.normal_ = normal.release();
    swapContent(built);
    if (verbose) printSummary(std::cout);
    return 0;
}

int tri_mesh::importFromTriFileByIdMat(const char* fname, bool verbose) {
    tri_mesh built;
    std::unique_ptr<TriNormalDirection[]> normal;
    const int r = loadFile("importFromTriFileByIdMat", fname, TriReader{2}, built, normal);
    if (r != 0) return r;
    built.normal_ = normal.release();
    swapContent(built);
    if (verbose) printSummary(std::cout);
    return 0;
}

int tri_mesh::importFromOffFile(const char* fname, bool verbose) {
    tri_mesh built;
    std::unique_ptr<TriNormalDirection[]> normal;
    const int r = loadFile("importFromOffFile", fname, readOff, built, normal);
    if (r != 0) return r;
    built.normal_ = normal.release();
    swapContent(built);
    if (verbose) printSummary(std::cout);
    return 0;
}

void tri_mesh::exportToTriFile(const char* fname, int mode, bool verbose) const {
    if (fname == nullptr) {
        std::cerr << "exportToTriFile: no file name\n";
        return;
    }
    if (mode < 0 || mode > 2) {
        std::cerr << fname << ": unknown tri mode " << mode
                  << " (0 plain, 1 by id, 2 by id with material); nothing written\n";
        return;
    }
    // Everything is checked before the file is touched, so a refused export leaves it alone.
    const std::less<const tri_node*> before;
    for (int t = 0; t < nTri_; ++t)
        for (int j = 0; j < 3; ++j) {
            const tri_node* nd = tri_[t].getNode(j);
            if (nd == nullptr) {
                std::cerr << fname << ": triangle " << t << " lacks corner " << j
                          << "; nothing written\n";
                return;
            }
            if (before(nd, node_) || !before(nd, node_ + nNode_)) {
                std::cerr << fname << ": triangle " << t << " uses a node outside the mesh's "
                          << "node array; nothing written\n";
                return;
            }
        }
    if (mode != 0) {
        // The ids must read back: distinct, not negative, within the bound of the per-node lists.
        const long long maxId = 4LL * nNode_ + 1023;
        std::vector<char> used;
        try {
            used.assign(static_cast<std::size_t>(maxId) + 1, 0);
        } catch (const std::bad_alloc&) {
            std::cerr << fname << ": out of memory; nothing written\n";
            return;
        }
        for (int k = 0; k < nNode_; ++k) {
            const int id = node_[k].getId();
            if (id < 0 || id > maxId || used[static_cast<std::size_t>(id)] != 0) {
                std::cerr << fname << ": node " << k << " has the id " << id << ", which "
                          << (id < 0 || id > maxId ? "is outside 0.." + std::to_string(maxId)
                                                   : std::string("another node has"))
                          << "; nothing written\n";
                return;
            }
            used[static_cast<std::size_t>(id)] = 1;
        }
    }
    std::ofstream out(fname, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << fname << ": cannot open for writing\n";
        return;
    }
    // The classic locale and 17 significant digits: the text reads back bit for bit.
    out.imbue(std::locale::classic());
    out.precision(17);
    out << nNode_ << " " << nTri_ << "\n";
    for (int k = 0; k < nNode_; ++k) {
        const tri_node& nd = node_[k];
        if (mode != 0) out << nd.getId() << " ";
        out << nd.getx() << " " << nd.gety() << " " << nd.getz() << "\n";
    }
    for (int t = 0; t < nTri_; ++t) {
        for (int j = 0; j < 3; ++j) {
            const tri_node* nd = tri_[t].getNode(j);
            out << (mode == 0 ? static_cast<long long>(nd - node_) : nd->getId())
                << (j < 2 ? " " : "");
        }
        if (mode == 2) out << " " << tri_[t].getFlag();
        out << "\n";
    }
    out.close();
    if (!out) {
        std::cerr << fname << ": write failed\n";
        return;
    }
    if (verbose) printSummary(std::cout);
}

}  // namespace Ostrel
