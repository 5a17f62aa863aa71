// The calling thread's message sink and the default one.
#include "ostrel/trimesh_message.h"

#include <iostream>
#include <utility>

#include "ostrel/detail/message.h"

namespace Ostrel {
namespace {

// The sink of this thread; empty for the default.
thread_local tri_message_sink threadSink;

}  // namespace

tri_message_sink setMessageSink(tri_message_sink sink) {
    // Swapping leaves the new sink in the thread's slot and the old one in the parameter, which is
    // then returned.
    std::swap(sink, threadSink);
    return sink;
}

tri_message_scope::tri_message_scope(tri_message_sink sink)
    : previous_(setMessageSink(std::move(sink))) {}

// The sink saved at construction goes back here, so nested scopes restore in reverse order.
tri_message_scope::~tri_message_scope() { setMessageSink(std::move(previous_)); }

namespace detail {

std::string_view LineBuffer::text() {
    if (spill_.empty()) return {pbase(), static_cast<std::size_t>(pptr() - pbase())};
    // Once part of the line has spilled, the buffer's tail joins it and the buffer is emptied, so
    // the view covers the whole line.
    spill_.append(pbase(), pptr());
    setp(fixed_, fixed_ + sizeof fixed_);
    return spill_;
}

LineBuffer::int_type LineBuffer::overflow(int_type c) {
    // A full buffer moves into spill_ and is reused; the character that did not fit follows unless
    // it is eof.
    spill_.append(pbase(), pptr());
    setp(fixed_, fixed_ + sizeof fixed_);
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        spill_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

void sendLine(std::string_view line) noexcept {
    // An exception from the sink, the string copy or std::cerr is dropped here, which keeps this
    // noexcept.
    try {
        if (threadSink) {
            threadSink(std::string(line));
        } else {
            std::cerr.write(line.data(), static_cast<std::streamsize>(line.size())) << '\n';
        }
    } catch (...) {}
}

}  // namespace detail
}  // namespace Ostrel
