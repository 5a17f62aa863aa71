// Where the library's diagnostics go: each message is one line, handed to a sink that the
// caller sets for its thread (by default the line is written on std::cerr).
#ifndef OSTREL_TRIMESH_MESSAGE_H
#define OSTREL_TRIMESH_MESSAGE_H

#include <functional>
#include <string>

#include "ostrel/export.h"

namespace Ostrel {

/// Receives one diagnostic line of the library, without its end of line: a refused file,
/// array, count or call, or a warning of a reader or writer. Called on the thread that made
/// the library call, before that call returns. An exception it throws is dropped (the call goes
/// on as if the line had been written).
using tri_message_sink = std::function<void(const std::string& line)>;

/// Sets the sink of the calling thread and returns the one it had (empty for the default). An
/// empty sink restores the default: the line and an end of line written on std::cerr. Each
/// thread starts with the default. A sink that does nothing silences the library.
OSTREL_API tri_message_sink setMessageSink(tri_message_sink sink);

/// Sets a sink on the calling thread for the scope's lifetime and gives the previous one back
/// when the scope ends (scopes nest).
class OSTREL_API tri_message_scope {
public:
    explicit tri_message_scope(tri_message_sink sink);
    ~tri_message_scope();
    // One scope restores one previous sink; a copy would restore it twice.
    tri_message_scope(const tri_message_scope&) = delete;
    tri_message_scope& operator=(const tri_message_scope&) = delete;

private:
    tri_message_sink previous_;  // the sink the thread had before the scope
};

}  // namespace Ostrel

#endif
