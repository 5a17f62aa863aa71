// Reading and writing the text of mesh files: the pieces every format shares.
#include "ostrel/io/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ostrel/detail/message.h"
#include "ostrel/trimesh_error.h"

namespace Ostrel {
namespace io {

std::string lineRef(long long line) { return std::to_string(line); }
std::string byteRef(std::uint64_t offset) { return "byte " + std::to_string(offset); }

void report(const char* fname, const Fault& f) {
    const char* gap = f.where.empty()                                        ? ""
                      : std::isdigit(static_cast<unsigned char>(f.where[0])) ? ":"
                                                                             : ": ";
    detail::message(fname, gap, f.where, ": ", f.what);
}

void report(const char* fname, const std::string& what) { report(fname, Fault{0, "", what}); }

Fault readWholeFile(const char* fname, std::string& out) {
    std::error_code ec;
    // The error_code overloads do not throw, and an error makes them answer false. A folder or a
    // pipe is refused here, before it is opened, because its size cannot be read.
    if (!std::filesystem::is_regular_file(fname, ec))
        return fault(ERR_OPEN, "",
                     std::filesystem::exists(fname, ec) ? "cannot open: not a regular file"
                                                        : "cannot open: no such file");
    std::ifstream in(fname, std::ios::binary);
    // The size is taken once. If the file grows afterwards, only this many bytes are read.
    const std::uintmax_t size = std::filesystem::file_size(fname, ec);
    if (!in || ec) return fault(ERR_OPEN, "", "cannot open for reading");
    // A very large file can make this throw std::bad_alloc, which is passed to the caller.
    out.resize(static_cast<std::size_t>(size));
    in.read(&out[0], static_cast<std::streamsize>(size));
    out.resize(static_cast<std::size_t>(in.gcount()));  // the file may have shrunk meanwhile
    return Fault{};
}

Written writeWholeFile(const char* fname, const std::string& content) {
    // A C stream without a buffer: nothing is allocated once the file is truncated, so exhausted
    // memory cannot leave it emptied.
    std::FILE* out = std::fopen(fname, "wb");
    if (out == nullptr) return Written::CANNOT_OPEN;
    // setvbuf must come before any other operation on the stream, so it directly follows fopen.
    std::setvbuf(out, nullptr, _IONBF, 0);
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    // fclose runs even after a short write, so the handle is always released. A failing close also
    // counts as FAILED.
    return std::fclose(out) == 0 && written ? Written::OK : Written::FAILED;
}

std::size_t splitFields(std::string_view line, std::vector<std::string_view>& out,
                        std::size_t keep) {
    out.clear();
    std::size_t count = 0;
    std::size_t i = 0;
    // Each pass skips blanks and then scans one field. For "  1 2  3 " with keep 2, out holds "1"
    // and "2" and the result is 3.
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        // Only blanks were left, so no field starts here.
        if (i == start) break;
        // Every field is counted but only the first keep are stored, so a caller can see that a
        // line has too many fields without storing them all. The views point into line, which must
        // outlive out.
        if (count++ < keep) out.push_back(line.substr(start, i - start));
    }
    return count;
}

// step_ is a hundredth of the total but at least 65536. A 10000000-byte file reports every 100000
// bytes, while a 1000000-byte file reports every 65536 bytes.
Progress::Progress(const tri_progress& callback, std::uint64_t total)
    : callback_(callback), total_(total),
      step_(std::max<std::uint64_t>(total / 100, std::uint64_t(1) << 16)),
      next_(callback ? step_ : UINT64_MAX) {}

void Progress::tell(std::uint64_t offset) {
    if (offset >= total_) {  // all read: the build is left, and the last call is its
        next_ = UINT64_MAX;
        return;
    }
    callback_(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(total_));
    // The next report waits until another step_ bytes are behind this offset.
    next_ = offset + step_;
}

bool Lines::next(std::string_view& line) {
    // Progress is told before the line is cut, so the offset counts only the bytes of the lines
    // already returned.
    if (progress_ != nullptr) progress_->at(pos_);
    // At the end line_ is left unchanged, so number() still names the last line read.
    if (pos_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', pos_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = text_.substr(pos_, stop - pos_);
    // A last line without '\n' runs to the end of the text. For "a\nb" the lines are "a" and "b".
    // For "a\n" there is only "a", because pos_ then equals the size.
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    ++line_;
    // When no comment sign is found, find returns npos and substr keeps the whole line. A trailing
    // '\r' stays in the line; splitFields treats it as a blank.
    if (comment_ != '\0') line = line.substr(0, line.find(comment_));
    return true;
}

bool Lines::nextFields(std::vector<std::string_view>& fields, std::size_t keep) {
    std::string_view line;
    while (next(line)) {
        // A line that is empty, blank or only a comment gives 0 fields and is skipped.
        count_ = splitFields(line, fields, keep);
        if (count_ > 0) return true;
    }
    // At the end, count() is 0 and fields is empty, so no views from the last line are left
    // behind.
    count_ = 0;
    fields.clear();
    return false;
}

namespace {

// Drops one leading '+' that a number follows (not a second sign).
std::string_view withoutPlus(std::string_view t) {
    // "+5" becomes "5". "++5", "+-5" and a lone "+" are kept, so from_chars rejects them as not
    // numbers.
    if (t.size() > 1 && t[0] == '+' && t[1] != '+' && t[1] != '-') t.remove_prefix(1);
    return t;
}

// Whether a decimal number that does not fit a Real is too large (rather than too small): the
// power of ten of its leading significant digit, from its digits and its exponent, is positive.
bool beyondRange(std::string_view t) {
    // t is never empty here: it is called only after from_chars took the whole field as a number.
    // For "123.4e306", lead is 3 and the exponent 306, giving 309, too large. For "0.00012e-320",
    // lead is -3 and the exponent -320, giving -323, too small.
    std::size_t i = t[0] == '-' ? 1 : 0;
    long long lead = 0;  // power of ten of the first significant digit, plus one
    bool seenPoint = false, seenDigit = false;
    for (; i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.'); ++i) {
        if (t[i] == '.') {
            seenPoint = true;
        } else if (!seenDigit && t[i] == '0') {
            if (seenPoint) --lead;
        } else {
            seenDigit = true;
            if (!seenPoint) ++lead;
        }
    }
    long long exponent = 0;
    // The exponent stops growing at 1000000000, so a very long exponent cannot overflow a long
    // long.
    if (i < t.size()) {  // 'e' or 'E', a sign, digits: saturate rather than overflow
        const bool negative = i + 1 < t.size() && t[i + 1] == '-';
        for (++i; i < t.size(); ++i)
            if (std::isdigit(static_cast<unsigned char>(t[i])) && exponent < 1000000000)
                exponent = 10 * exponent + (t[i] - '0');
        if (negative) exponent = -exponent;
    }
    return lead + exponent > 0;
}

}  // namespace

Parse parseInteger(std::string_view t, long long& v) {
    t = withoutPlus(t);
    // The common field, a sign and at most 18 digits, without the library's general parse.
    const std::size_t sign = !t.empty() && t[0] == '-' ? 1 : 0;
    // 18 digits are at most 999999999999999999, below the largest long long, so this loop cannot
    // overflow. For "-42", x is 42 and v is -42.
    if (t.size() > sign && t.size() - sign <= 18) {
        long long x = 0;
        std::size_t i = sign;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) x = 10 * x + (t[i] - '0');
        if (i == t.size()) {
            v = sign ? -x : x;
            return Parse::OK;
        }
    }
    const char* end = t.data() + t.size();
    const auto r = std::from_chars(t.data(), end, v);
    // When a value is out of range, from_chars still moves ptr past all the digits, so the
    // whole-field test comes before the range test. For an invalid field ptr stays at the start,
    // which equals end only for an empty field.
    if (r.ptr != end || t.empty()) return Parse::NOT_NUMBER;
    if (r.ec == std::errc::result_out_of_range) return Parse::OUT_OF_RANGE;
    return r.ec == std::errc() ? Parse::OK : Parse::NOT_NUMBER;
}

Parse parseReal(std::string_view t, Real& v) {
    t = withoutPlus(t);
    const char* end = t.data() + t.size();
    // from_chars ignores the locale and does not accept a leading '+', which is why withoutPlus
    // runs first. It also reads "inf" and "nan"; the finiteness test below returns OUT_OF_RANGE
    // for those.
    const auto r = std::from_chars(t.data(), end, v, std::chars_format::general);
    if (r.ptr != end || t.empty()) return Parse::NOT_NUMBER;
    // After out_of_range, v has not been set by from_chars, so it is set here. A value that is too
    // large becomes HUGE_VAL with its sign and fails the finiteness test. A value that is too
    // small becomes zero with its sign and is OK.
    if (r.ec == std::errc::result_out_of_range) {
        const Real magnitude = beyondRange(t) ? HUGE_VAL : 0.0;
        v = t[0] == '-' ? -magnitude : magnitude;
    } else if (r.ec != std::errc()) {
        return Parse::NOT_NUMBER;
    }
    return std::isfinite(v) ? Parse::OK : Parse::OUT_OF_RANGE;
}

Fault readInteger(long long line, std::string_view f, long long lo, long long hi, int rangeCode,
                  const char* what, long long& value) {
    const Parse r = parseInteger(f, value);
    // The checks run in order: text, then overflow of 64 bits, then the bounds. For "12" with
    // bounds 0..9, the message reads "node id '12' is outside 0..9".
    if (r == Parse::NOT_NUMBER)
        return fault(ERR_SYNTAX, lineRef(line),
                     std::string(what) + " " + quoted(f) + " is not an integer");
    if (r == Parse::OUT_OF_RANGE)
        return fault(rangeCode, lineRef(line),
                     std::string(what) + " " + quoted(f) + " is too large");
    if (value < lo || value > hi)
        return fault(rangeCode, lineRef(line),
                     std::string(what) + " " + quoted(f) + " is outside " + std::to_string(lo) +
                         ".." + std::to_string(hi));
    return Fault{};
}

Fault readPoint(long long line, const std::string_view* fields, Real* xyz) {
    // fields must hold at least three views. The loop stops at the first bad coordinate, and the
    // coordinates before it have already been written to xyz.
    for (int c = 0; c < 3; ++c) {
        const Parse r = parseReal(fields[c], xyz[c]);
        if (r == Parse::NOT_NUMBER)
            return fault(ERR_SYNTAX, lineRef(line),
                         "coordinate " + quoted(fields[c]) + " is not a number");
        if (r == Parse::OUT_OF_RANGE)
            return fault(ERR_VALUE, lineRef(line),
                         "coordinate " + quoted(fields[c]) + " is not finite");
    }
    return Fault{};
}

std::string quoted(std::string_view t) {
    // A 50-byte token shows its first 40 bytes followed by "...'". Replacing control bytes keeps
    // the message on one printable line.
    std::string s(t.substr(0, 40));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    return "'" + s + (t.size() > 40 ? "...'" : "'");
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void appendInt(std::string& out, long long v) {
    // 24 bytes hold the longest long long, "-9223372036854775808", which has 20 characters.
    // to_chars writes no terminator, so the text is appended up to r.ptr.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendReal(std::string& out, Real v) {
    // 17 significant digits with a sign, a point and an exponent fit, for example
    // "-1.2345678901234567e-308", which has 24 characters.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}

void appendLittleEndian(std::string& out, std::uint64_t v, int bytes) {
    // For v 0x0102 with bytes 2, this appends 0x02 and then 0x01.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void appendLine(std::string& out, const char* prefix, const Real* v) {
    out += prefix;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out += ' ';
        appendReal(out, v[i]);
    }
    out += '\n';
}

void appendLine(std::string& out, const char* prefix, const int* v, long long offset) {
    out += prefix;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out += ' ';
        // The sum is computed as a long long, so adding an offset such as 1 to an int index cannot
        // overflow.
        appendInt(out, v[i] + offset);
    }
    out += '\n';
}

}  // namespace io
}  // namespace Ostrel
