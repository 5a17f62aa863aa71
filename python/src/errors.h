// How the extension runs a library call from Python: the GIL released, the call's message lines
// collected through the library's message sink, a failure raised as the package's exception,
// and a Python callable heard as the call's progress.
#ifndef OSTREL_PYTHON_ERRORS_H
#define OSTREL_PYTHON_ERRORS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>

#include "ostrel/trimesh_message.h"
#include "ostrel/trimesh_progress.h"

namespace ostrel_python {

namespace py = pybind11;

// A failed library call: its code, the lines it wrote and, for a file, its path and whether it
// was being written. The translator raises the exception that the package's factory makes of
// these (ostrel._errors.error_for).
struct MeshFailure {
    MeshFailure(int c, std::string text, std::string file = {}, bool written = false)
        : code(c), message(std::move(text)), path(std::move(file)), writing(written) {}
    int code;
    std::string message;
    std::string path;  // empty: no file
    bool writing;
};

// Runs `call` (returning a library code) with the GIL released, its message lines collected on
// this thread; a negative code becomes a MeshFailure with those lines (one per line), or
// "<who>: failed" when it wrote none, naming the file at `path` when there is one.
template <class Call>
void checked(const char* who, Call&& call, const std::string* path = nullptr,
             bool writing = false) {
    int code = 0;
    std::string text;
    {
        py::gil_scoped_release release;
        const Ostrel::tri_message_scope scope(
            [&text](const std::string& line) { text += text.empty() ? line : "\n" + line; });
        code = call();
    }
    if (code < 0)
        throw MeshFailure(code, text.empty() ? std::string(who) + ": failed" : text,
                          path ? *path : std::string(), writing);
}

// A Python callable(done, total), or None, as the progress of a library call that runs with
// the GIL released: called with the GIL taken, on the calling thread. The handle is borrowed
// (the caller's argument outlives the call), so the library may copy the callback without
// touching a reference count. An exception the callable raises stops the call and comes out
// of it as that exception. With `size` > 0 the reports are told as shares of `size` (a batch
// of `size` points whose work the library counts in two passes is heard in points).
Ostrel::tri_progress reportTo(py::handle callback, std::int64_t size = 0);

// Registers the translation of MeshFailure and the module's _set_error_factory.
void bindErrors(py::module_& m);

}  // namespace ostrel_python

#endif
