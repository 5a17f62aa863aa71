// Reading and writing the text of mesh files, shared by every format: faults and their one-line
// report, whole-file reading and writing, a line reader, fields, locale-independent numbers, and
// the quoting of tokens in messages. Private to the library; never installed.
#ifndef OSTREL_IO_TEXT_H
#define OSTREL_IO_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/global.h"
#include "ostrel/trimesh_progress.h"

namespace Ostrel {
namespace io {

/// A reader's fault: the error code (0: none), where it is (a line number, "byte N", or empty
/// for the whole file) and what is wrong.
struct Fault {
    int code = 0;
    std::string where;
    std::string what;
};

/// Where a fault is: line `line` of a text, or byte `offset` of binary data.
std::string lineRef(long long line);
std::string byteRef(std::uint64_t offset);
inline Fault fault(int code, std::string where, std::string what) {
    return Fault{code, std::move(where), std::move(what)};
}

/// One line on standard error: "<file>:<line>: <what>" for text, "<file>: byte <offset>: <what>"
/// for binary data, "<file>: <what>" for the whole file.
void report(const char* fname, const Fault& f);
void report(const char* fname, const std::string& what);

/// Reads a regular file whole into `out`; a fault ERR_OPEN (no such file, not a regular file,
/// cannot be read) otherwise. A folder, device or pipe is refused: its size is unknown and its
/// content could be endless. Exhausted memory throws std::bad_alloc.
Fault readWholeFile(const char* fname, std::string& out);

/// Writing a whole file: done, the file could not be opened, or the writing failed.
enum class Written { OK, CANNOT_OPEN, FAILED };
Written writeWholeFile(const char* fname, const std::string& content);

/// Blanks separate fields: space, tab, CR, vertical tab, form feed.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

/// Splits `line` into its fields; at most `keep` are stored, and the count of all is returned.
std::size_t splitFields(std::string_view line, std::vector<std::string_view>& out,
                        std::size_t keep = SIZE_MAX);

/// A reader's way through its data, told to the caller's progress callback (trimesh_progress.h):
/// the bytes read so far, each time another hundredth of the data (and at least 64 KiB) is
/// behind, but never all of them: the last call, (total, total), comes once the mesh is built.
/// An empty callback costs one comparison per call of at().
class Progress {
public:
    Progress(const tri_progress& callback, std::uint64_t total);
    /// The reader has read the bytes before `offset`.
    void at(std::uint64_t offset) {
        if (offset >= next_) tell(offset);
    }
    /// The work is complete.
    void done() const {
        if (callback_)
            callback_(static_cast<std::int64_t>(total_), static_cast<std::int64_t>(total_));
    }

private:
    void tell(std::uint64_t offset);
    const tri_progress& callback_;  // borrowed: the caller's, alive for the whole import
    std::uint64_t total_;
    std::uint64_t step_;
    std::uint64_t next_;  // the offset of the next call; never reached for an empty callback
};

/// The lines of a text held in memory, numbered from `firstLine`. When `comment` is not '\0' it
/// starts a comment to the end of the line, which the reader strips.
class Lines {
public:
    explicit Lines(std::string_view text, char comment = '\0', std::size_t from = 0,
                   long long firstLine = 1)
        : text_(text), comment_(comment), pos_(from), line_(firstLine - 1) {}
    /// The next line without its end and its comment; false at the end of the text.
    bool next(std::string_view& line);
    /// The fields of the next line that has any (lines of blanks and comments are skipped), at
    /// most `keep` of them stored; false at the end of the text.
    bool nextFields(std::vector<std::string_view>& fields, std::size_t keep = SIZE_MAX);
    /// Number of fields on the line last read by nextFields (more than are stored when long).
    std::size_t count() const { return count_; }
    /// Number of the line last read; the first line before any is read, the last at the end.
    long long number() const { return line_ > 0 ? line_ : 1; }
    /// Offset of the next byte, and the bytes not yet read.
    std::size_t offset() const { return pos_; }
    std::size_t remaining() const { return text_.size() - pos_; }
    /// Tells `progress` (when not null) the offset of every line read.
    void watch(Progress* progress) { progress_ = progress; }

private:
    std::string_view text_;
    char comment_;
    std::size_t pos_;
    long long line_;  // a file of more than INT_MAX lines is possible
    std::size_t count_ = 0;
    Progress* progress_ = nullptr;  // borrowed, or none
};

/// How a field reads as a number: a number, not a number, or a number out of range (an integer
/// beyond 64 bits; a real that is NaN, infinite or beyond the range of Real).
enum class Parse { OK, NOT_NUMBER, OUT_OF_RANGE };

/// A whole field as a decimal integer; one leading '+' is allowed.
Parse parseInteger(std::string_view t, long long& v);
/// A whole field as a decimal real in the classic format whatever the locale; one leading '+'
/// is allowed. `v` is set also when the result is OUT_OF_RANGE: NaN, or the infinity of the
/// value's sign for one beyond the range of Real. A value below the range of Real becomes zero
/// of its sign (or the subnormal it rounds to), and is OK.
Parse parseReal(std::string_view t, Real& v);

/// A field of text line `line` read as an integer within [lo, hi]: a fault ERR_SYNTAX for text,
/// `rangeCode` for a value outside (or beyond 64 bits), the messages naming the field `what`.
Fault readInteger(long long line, std::string_view f, long long lo, long long hi, int rangeCode,
                  const char* what, long long& value);
/// Three fields of text line `line` read as a point: a fault ERR_SYNTAX for text, ERR_VALUE for a
/// value that is not finite.
Fault readPoint(long long line, const std::string_view* fields, Real* xyz);

/// A token shown in a message: quoted, cut after 40 bytes, control and non-ASCII bytes as '?'.
std::string quoted(std::string_view t);
/// Whether two words are equal in any letter case (ASCII).
bool equalsNoCase(std::string_view a, std::string_view b);

/// Appending numbers to a text in the classic format: an integer, and a real with 17
/// significant digits, which reads back as the same bits.
void appendInt(std::string& out, long long v);
void appendReal(std::string& out, Real v);
/// Appends `prefix`, three values separated by blanks (the integers shifted by `offset`) and a
/// line end: the point and face lines of the text writers.
void appendLine(std::string& out, const char* prefix, const Real* v);
void appendLine(std::string& out, const char* prefix, const int* v, long long offset);
/// Appends the `bytes` low bytes of `v`, least significant first (the binary writers' numbers).
void appendLittleEndian(std::string& out, std::uint64_t v, int bytes);

}  // namespace io
}  // namespace Ostrel

#endif
