// Sending one diagnostic line to the calling thread's sink (ostrel/trimesh_message.h).
#ifndef OSTREL_DETAIL_MESSAGE_H
#define OSTREL_DETAIL_MESSAGE_H

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace Ostrel {
namespace detail {

// The text of one line, made in a fixed buffer and moved into a string only when it grows
// longer: a refusal with the default sink costs no allocation (a refused call allocates
// nothing).
class LineBuffer : public std::streambuf {
public:
    LineBuffer() { setp(fixed_, fixed_ + sizeof fixed_); }
    // The line written so far.
    std::string_view text();

protected:
    int_type overflow(int_type c) override;

private:
    char fixed_[256];
    std::string spill_;  // what the fixed buffer held before it filled, in order
};

// Hands `line` (no end of line) to the calling thread's sink. Never throws.
void sendLine(std::string_view line) noexcept;

// Sends the pieces, written one after the other as `std::ostream <<` writes them with the
// default format, as one line. Never throws: a line that cannot be made is not sent.
template <class... Piece>
void message(const Piece&... piece) noexcept {
    try {
        LineBuffer line;
        std::ostream out(&line);
        (out << ... << piece);
        sendLine(line.text());
    } catch (...) {}
}

}  // namespace detail
}  // namespace Ostrel

#endif
