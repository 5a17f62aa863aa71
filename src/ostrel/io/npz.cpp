// The transfer operator as .npz: a zip archive of uncompressed .npy arrays in the layout of
// SciPy's sparse matrices, written and read here without a zip or NumPy library. Only what
// NumPy and SciPy write for one-dimensional arrays is read: stored (not deflated) entries, the
// .npy header versions 1 to 3, little-endian int32, int64 and float64 arrays and byte strings.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/io/text.h"
#include "ostrel/trimesh_field_io.h"

namespace Ostrel {
namespace io {
namespace {

// ---- bytes ------------------------------------------------------------------------------------

void putLE(std::string& out, std::uint64_t v, int bytes) { appendLittleEndian(out, v, bytes); }

// Little-endian: the last byte is shifted in first, so bytes 50 4B 03 04 give 0x04034B50. The
// caller keeps at + bytes within `in`.
std::uint64_t getLE(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return v;
}

// The CRC-32 of zip files (polynomial 0xEDB88320, reflected).
std::uint32_t crc32(std::string_view data) {
    // The table of each byte's remainder is built once, on the first call.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starts from all ones and inverts the result, as the zip checksum does.
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xff] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ---- .npy ----------------------------------------------------------------------------------

// A one-dimensional .npy array (version 1.0) of `count` elements of type `descr` whose bytes
// `append` adds; shape () for a scalar when count < 0.
template <class Append>
std::string npy(const char* descr, std::int64_t count, Append append) {
    std::string header = std::string("{'descr': '") + descr + "', 'fortran_order': False, " +
                         "'shape': (" + (count < 0 ? "" : std::to_string(count) + ",") + "), }";
    // The whole header, magic to newline, is a multiple of 64 bytes.
    header.append(63 - (10 + header.size()) % 64, ' ');
    // Example: a header of 70 bytes gets 63 - (80 % 64) = 47 spaces and the newline, 118 bytes,
    // which with the 10 bytes before it make 128.
    header += '\n';
    // Magic, then version 1.0; the length is given because the literal holds a NUL byte.
    std::string out("\x93NUMPY\x01\x00", 8);
    // Version 1.0 stores the header length in two bytes, a length that includes the padding.
    putLE(out, header.size(), 2);
    out += header;
    append(out);
    return out;
}

std::string npyOf(const std::vector<std::int64_t>& v) {
    return npy("<i8", static_cast<std::int64_t>(v.size()), [&](std::string& out) {
        // Negative values are written as their two's-complement bits.
        for (std::int64_t x : v) putLE(out, static_cast<std::uint64_t>(x), 8);
    });
}

std::string npyOf(const std::vector<Real>& v) {
    return npy("<f8", static_cast<std::int64_t>(v.size()), [&](std::string& out) {
        for (Real x : v) {
            std::uint64_t bits;
            // The double's bit pattern is copied as it is and written little-endian.
            std::memcpy(&bits, &x, sizeof bits);
            putLE(out, bits, 8);
        }
    });
}

// An array read from a .npy: its type and its elements' bytes.
struct NpyArray {
    std::string descr;
    std::int64_t count = 0;  // elements; 1 for a scalar
    // A view into the .npy data it was read from, which must outlive it.
    std::string_view bytes;
};

// The value of `key` in a .npy header dictionary: the text after "'key':" up to the next ','
// outside parentheses, or empty.
std::string_view headerValue(std::string_view header, std::string_view key) {
    const std::string quotedKey = "'" + std::string(key) + "':";
    const std::size_t at = header.find(quotedKey);
    if (at == std::string_view::npos) return {};
    std::size_t b = at + quotedKey.size(), e = b;
    // Parentheses are counted so that the comma inside a shape such as (3, 2) does not end the
    // value; for "'shape': (5,), }" the value is (5,).
    int depth = 0;
    while (e < header.size() && (depth > 0 || (header[e] != ',' && header[e] != '}'))) {
        depth += header[e] == '(' ? 1 : header[e] == ')' ? -1 : 0;
        ++e;
    }
    while (b < e && header[b] == ' ') ++b;
    return header.substr(b, e - b);
}

// Reads a one-dimensional (or scalar) .npy; false with `why` set.
bool readNpy(std::string_view data, NpyArray& a, std::string& why) {
    // Ten bytes at least: six of magic, two of version and the shortest length field.
    if (data.size() < 10 || data.substr(0, 6) != std::string_view("\x93NUMPY", 6)) {
        why = "not a .npy array";
        return false;
    }
    const int major = static_cast<unsigned char>(data[6]);
    // Version 1 has a two-byte header length, versions 2 and 3 a four-byte one.
    const std::size_t lenBytes = major == 1 ? 2 : 4;
    if (major < 1 || major > 3 || data.size() < 8 + lenBytes) {
        why = "a .npy version this reader does not know";
        return false;
    }
    const std::size_t hlen = getLE(data, 8, static_cast<int>(lenBytes));
    const std::size_t start = 8 + lenBytes + hlen;
    // The header must lie wholly in the data; the array bytes start after it.
    if (start > data.size()) {
        why = "a .npy header beyond its data";
        return false;
    }
    const std::string_view header = data.substr(8 + lenBytes, hlen);
    std::string_view descr = headerValue(header, "descr");
    std::string_view shape = headerValue(header, "shape");
    // descr needs its quotes and shape its parentheses; arrays in Fortran order are refused.
    if (descr.size() < 2 || shape.size() < 2 || shape.front() != '(' || shape.back() != ')' ||
        headerValue(header, "fortran_order") == "True") {
        why = "a .npy header without a type or shape";
        return false;
    }
    a.descr = std::string(descr.substr(1, descr.size() - 2));
    shape = shape.substr(1, shape.size() - 2);
    while (!shape.empty() && (shape.back() == ',' || shape.back() == ' ')) shape.remove_suffix(1);
    long long count = 1;
    // A comma left means more than one dimension.
    if (!shape.empty() && (shape.find(',') != std::string_view::npos ||
                           parseInteger(shape, count) != Parse::OK || count < 0)) {
        why = "a .npy array that is not one-dimensional";
        return false;
    }
    a.count = count;
    a.bytes = data.substr(start);
    return true;
}

// The elements of an int32 or int64 (to integers) or float64 (to reals) array; false with
// `why` set for another type or too few bytes.
bool elements(const NpyArray& a, std::vector<std::int64_t>& out, std::string& why) {
    // Element size from the type: 8 for <i8, 4 for <i4, 0 for any other, which is refused.
    const int size = a.descr == "<i8" ? 8 : a.descr == "<i4" ? 4 : 0;
    if (size == 0 ||
        a.bytes.size() / static_cast<std::size_t>(size) < static_cast<std::uint64_t>(a.count)) {
        why = "an index array that is not int32 or int64 ('" + a.descr + "'), or cut short";
        return false;
    }
    out.resize(static_cast<std::size_t>(a.count));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t v = getLE(a.bytes, i * size, size);
        // int32 values go through std::int32_t so that negative ones keep their sign.
        out[i] = size == 8 ? static_cast<std::int64_t>(v)
                           : static_cast<std::int64_t>(static_cast<std::int32_t>(v));
    }
    return true;
}

bool elements(const NpyArray& a, std::vector<Real>& out, std::string& why) {
    // Only little-endian float64 is taken, with the same division test.
    if (a.descr != "<f8" || a.bytes.size() / 8 < static_cast<std::uint64_t>(a.count)) {
        why = "a value array that is not float64 ('" + a.descr + "'), or cut short";
        return false;
    }
    out.resize(static_cast<std::size_t>(a.count));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t bits = getLE(a.bytes, i * 8, 8);
        std::memcpy(&out[i], &bits, sizeof bits);
    }
    return true;
}

// ---- zip -----------------------------------------------------------------------------------

// A zip archive of stored entries: local headers with the data, then the central directory.
std::string zipStored(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Local headers and their data go to `out` as they come; the central directory is gathered
    // apart and appended after the last entry.
    std::string out, directory;
    for (const auto& entry : entries) {
        const std::string& name = entry.first;
        const std::string& data = entry.second;
        const std::uint32_t crc = crc32(data);
        const std::size_t offset = out.size();
        // Version 2.0, no flags, stored, 1980-01-01 00:00.
        const auto common = [&](std::string& s) {
            // Version needed 20, no flags, method 0 (stored), time 0 and date 0x21, which is day 1
            // of month 1 of 1980 ((0 << 9) | (1 << 5) | 1). Then come the checksum, two equal
            // sizes since stored data is not packed, the name length and an empty extra field.
            putLE(s, 20, 2), putLE(s, 0, 2), putLE(s, 0, 2), putLE(s, 0, 2), putLE(s, 0x21, 2);
            putLE(s, crc, 4), putLE(s, data.size(), 4), putLE(s, data.size(), 4);
            putLE(s, name.size(), 2), putLE(s, 0, 2);
        };
        putLE(out, 0x04034b50, 4);
        common(out);
        out += name;
        out += data;
        // The central record adds the version made by before the shared fields.
        putLE(directory, 0x02014b50, 4);
        putLE(directory, 20, 2);
        common(directory);
        // Comment length, disk number and internal attributes, then external attributes and the
        // local header's offset.
        putLE(directory, 0, 2), putLE(directory, 0, 2), putLE(directory, 0, 2);
        putLE(directory, 0, 4), putLE(directory, offset, 4);
        directory += name;
    }
    const std::size_t at = out.size();
    out += directory;
    // The end record: disk numbers 0, the entry count twice, the directory's size and offset, no
    // comment.
    putLE(out, 0x06054b50, 4), putLE(out, 0, 2), putLE(out, 0, 2);
    putLE(out, entries.size(), 2), putLE(out, entries.size(), 2);
    putLE(out, directory.size(), 4), putLE(out, at, 4), putLE(out, 0, 2);
    return out;
}

// The stored entries of a zip archive by name (views into `data`); false with `why` set. Sizes
// and offsets may sit in a zip64 extra field, as Python's zipfile writes them.
bool unzipStored(std::string_view data, std::map<std::string, std::string_view>& entries,
                 std::string& why) {
    // Set first so that every bare false below reports it.
    why = "not a zip archive";
    if (data.size() < 22) return false;
    // The end record is 22 bytes and may be followed by a comment of up to 65535 bytes, so the
    // search goes back from size - 22 over at most that range.
    std::size_t end = data.size() - 22;
    while (getLE(data, end, 4) != 0x06054b50) {
        if (end == 0 || data.size() - end > 22 + 65535) return false;
        --end;
    }
    // Entry count at offset 10 of the end record, directory offset at 16.
    const std::size_t count = getLE(data, end + 10, 2);
    std::size_t at = getLE(data, end + 16, 4);
    for (std::size_t e = 0; e < count; ++e) {
        if (at + 46 > data.size() || getLE(data, at, 4) != 0x02014b50) return false;
        // Central record fields: method at 10, checksum at 16, packed size at 20, size at 24,
        // name, extra and comment lengths at 28, 30 and 32, local header offset at 42.
        const std::uint64_t method = getLE(data, at + 10, 2), crc = getLE(data, at + 16, 4);
        std::uint64_t size = getLE(data, at + 24, 4), local = getLE(data, at + 42, 4);
        const std::size_t nameLen = getLE(data, at + 28, 2), extraLen = getLE(data, at + 30, 2),
                          commentLen = getLE(data, at + 32, 2);
        if (at + 46 + nameLen + extraLen > data.size()) return false;
        const std::string name(data.substr(at + 46, nameLen));
        // The zip64 extra field holds, in this order, the sizes and offset given as 0xFFFFFFFF.
        for (std::size_t x = at + 46 + nameLen; x + 4 <= at + 46 + nameLen + extraLen;) {
            // Each extra field is an id and a length of two bytes each, then its data; id 1 is
            // zip64.
            const std::size_t len = getLE(data, x + 2, 2), fieldEnd = x + 4 + len;
            if (getLE(data, x, 2) == 1) {
                std::size_t f = x + 4;
                const auto take = [&](std::uint64_t& v) {
                    if (f + 8 > fieldEnd || f + 8 > data.size()) return false;
                    v = getLE(data, f, 8);
                    f += 8;
                    return true;
                };
                // The packed size is only read to step past it to the offset.
                std::uint64_t packed = getLE(data, at + 20, 4);
                if ((size == 0xFFFFFFFFu && !take(size)) ||
                    (packed == 0xFFFFFFFFu && !take(packed)) ||
                    (local == 0xFFFFFFFFu && !take(local)))
                    return false;
            }
            x = fieldEnd;
        }
        // Next record: the fixed 46 bytes, then the name, extra field and comment.
        at += 46 + nameLen + extraLen + commentLen;
        if (method != 0) {
            why = "entry " + name +
                  " is compressed (save it uncompressed: scipy.sparse.save_npz(..., "
                  "compressed=False))";
            return false;
        }
        // The local header's 30 fixed bytes hold its own name and extra lengths at 26 and 28,
        // which may differ from the central record's, so the data start is taken from them.
        if (local + 30 > data.size() || getLE(data, local, 4) != 0x04034b50) return false;
        const std::uint64_t start =
            local + 30 + getLE(data, local + 26, 2) + getLE(data, local + 28, 2);
        // Size is compared with what remains after start, so start + size is never formed.
        if (start > data.size() || size > data.size() - start) return false;
        // A repeated name keeps the later entry.
        entries[name] = data.substr(start, size);
        if (crc32(entries[name]) != crc) {
            why = "entry " + name + " does not match its checksum";
            return false;
        }
    }
    return true;
}

// The operator of the arrays read, checked; false with `why` set.
bool operatorOf(const std::map<std::string, std::string_view>& entries, tri_transfer_operator& op,
                std::string& why) {
    // indptr, indices, data and shape must all be present; format and broken are read when
    // present.
    std::map<std::string, NpyArray> arrays;
    for (const char* name : {"indptr", "indices", "data", "shape"}) {
        const auto it = entries.find(std::string(name) + ".npy");
        if (it == entries.end()) {
            why = std::string("no array ") + name + " (not a sparse matrix)";
            return false;
        }
        if (!readNpy(it->second, arrays[name], why)) return false;
    }
    for (const char* name : {"format", "broken"}) {
        const auto it = entries.find(std::string(name) + ".npy");
        if (it != entries.end() && !readNpy(it->second, arrays[name], why)) return false;
    }
    if (arrays.count("format")) {
        const NpyArray& f = arrays["format"];
        // Accepts 'csr' as a byte string (|S3) or as little-endian UTF-32 text (<U3), four bytes a
        // letter.
        const bool csr = (f.descr == "|S3" && f.bytes.substr(0, 3) == "csr") ||
                         (f.descr == "<U3" && f.bytes.size() >= 12 &&
                          f.bytes.substr(0, 12) == std::string_view("c\0\0\0s\0\0\0r\0\0\0", 12));
        if (!csr) {
            why = "a sparse matrix not in CSR format";
            return false;
        }
    }
    // Built in w and moved to op only at the end, so op is unchanged by any refusal.
    tri_transfer_operator w;
    std::vector<std::int64_t> shape;
    if (!elements(arrays["indptr"], w.rowStart, why) ||
        !elements(arrays["indices"], w.column, why) || !elements(arrays["data"], w.value, why) ||
        !elements(arrays["shape"], shape, why) ||
        (arrays.count("broken") && !elements(arrays["broken"], w.broken, why)))
        return false;
    // The message for every bare false below that sets none of its own.
    why = "a matrix whose arrays do not agree";
    // Requires two non-negative dimensions, rows within MAX_COUNT, one offset per row plus one, as
    // many values as column indices, and offsets running from 0 to the entry count.
    if (shape.size() != 2 || shape[0] < 0 || shape[1] < 0 || shape[0] > MAX_COUNT ||
        w.rowStart.size() != static_cast<std::size_t>(shape[0]) + 1 ||
        w.column.size() != w.value.size() || w.rowStart[0] != 0 ||
        w.rowStart.back() != static_cast<std::int64_t>(w.column.size()))
        return false;
    w.nRow = shape[0];
    w.nColumn = shape[1];
    // width is the entry count of the first non-empty row. Each other non-empty row must match it,
    // and it must be 1 or 3; rows of 3, 0 and 3 entries give width 3.
    std::int64_t width = 0;
    for (std::int64_t i = 0; i < w.nRow; ++i) {
        // Compared before the difference: offsets ascending from 0 cannot make it overflow.
        if (w.rowStart[i + 1] < w.rowStart[i]) return false;
        const std::int64_t size = w.rowStart[i + 1] - w.rowStart[i];
        if (size == 0) continue;
        if (width == 0) width = size;
        if (size != width || (width != 1 && width != 3)) {
            why = "rows of other sizes than three entries each (nodes) or one (triangles)";
            return false;
        }
    }
    // Each column index lies in 0 .. nColumn - 1.
    for (std::int64_t c : w.column)
        if (c < 0 || c >= w.nColumn) return false;
    // broken rows are strictly ascending, within the rows, and each one empty.
    for (std::size_t k = 0; k < w.broken.size(); ++k)
        if (w.broken[k] < 0 || w.broken[k] >= w.nRow || (k > 0 && w.broken[k] <= w.broken[k - 1]) ||
            w.rowStart[w.broken[k] + 1] != w.rowStart[w.broken[k]])
            return false;
    // Width 1 means triangle rows; 3, or 0 when every row is empty, means node rows.
    w.site = width == 1 ? FieldSite::triangle : FieldSite::node;
    std::size_t next = 0;
    // Empty rows not listed in broken go to far: with rows 1 and 3 empty and broken {3}, far is
    // {1}. The single pass relies on broken being ascending.
    for (std::int64_t i = 0; i < w.nRow; ++i) {
        if (w.rowStart[i + 1] != w.rowStart[i]) continue;
        if (next < w.broken.size() && w.broken[next] == i)
            ++next;
        else
            w.far.push_back(i);
    }
    // ERR_INDEX when broken lists any row, ERR_NONE otherwise.
    w.status = w.broken.empty() ? ERR_NONE : ERR_INDEX;
    op = std::move(w);
    return true;
}

}  // namespace
}  // namespace io

int saveTransferOperator(const tri_transfer_operator& op, const char* fname) {
    if (fname == nullptr) {
        // With no name, the function's own name leads the message.
        io::report("saveTransferOperator", "no file name");
        return ERR_OPEN;
    }
    // Operators from refused calls, or whose row offsets do not number nRow + 1, are not written.
    if (op.status == ERR_COUNT || op.status == ERR_NULL_ARRAY ||
        op.rowStart.size() != static_cast<std::size_t>(op.nRow) + 1) {
        io::report(fname, "not an operator (the result of a refused call)");
        return ERR_COUNT;
    }
    io::Written w = io::Written::OK;
    try {
        // The entries in the order scipy.sparse.save_npz writes them, then ours.
        const std::vector<std::pair<std::string, std::string>> entries = {
            {"indices.npy", io::npyOf(op.column)},
            {"indptr.npy", io::npyOf(op.rowStart)},
            {"format.npy", io::npy("|S3", -1, [](std::string& s) { s += "csr"; })},
            {"shape.npy", io::npyOf(std::vector<std::int64_t>{op.nRow, op.nColumn})},
            {"data.npy", io::npyOf(op.value)},
            {"far.npy", io::npyOf(op.far)},
            {"broken.npy", io::npyOf(op.broken)}};
        // 200 bytes per entry bound the headers. zipStored writes 32-bit sizes and offsets, so an
        // archive near 4 GiB is refused before it is built.
        std::size_t total = 0;
        for (const auto& e : entries) total += e.second.size() + 200;
        if (total >= 0xFFFFFFFFu) {
            io::report(fname, "an operator beyond 4 GiB, which this writer does not store");
            return ERR_COUNT;
        }
        w = io::writeWholeFile(fname, io::zipStored(entries));
    } catch (const std::bad_alloc&) {
        io::report(fname, "out of memory for writing the operator");
        return ERR_MEMORY;
    }
    if (w != io::Written::OK) {
        io::report(fname, "cannot write the file");
        return ERR_OPEN;
    }
    return 0;
}

int loadTransferOperator(const char* fname, tri_transfer_operator& op) {
    if (fname == nullptr) {
        io::report("loadTransferOperator", "no file name");
        return ERR_OPEN;
    }
    std::string data;
    // data holds the whole file, and the entries are views into it. operatorOf copies what it
    // keeps, so op outlives them.
    const io::Fault f = io::readWholeFile(fname, data);
    if (f.code != 0) {
        io::report(fname, f);
        return f.code;
    }
    std::map<std::string, std::string_view> entries;
    std::string why;
    // Every failure of the archive or the arrays is ERR_FORMAT, with the reason `why` holds.
    if (!io::unzipStored(data, entries, why) || !io::operatorOf(entries, op, why)) {
        io::report(fname, why);
        return ERR_FORMAT;
    }
    return 0;
}

}  // namespace Ostrel
