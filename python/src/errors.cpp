// The package's exceptions raised from library failures, and Python callables as progress.
#include "errors.h"

#include <cstdint>
#include <exception>

namespace ostrel_python {

namespace {

// The package's factory of exceptions, callable(code, message, path or None, writing), set
// when the package is imported. Owned, and never released: the translator may run until the
// interpreter ends, after the module's globals are gone.
py::object* errorFactory = nullptr;

void setErrorFactory(py::object factory) {
    if (!errorFactory) errorFactory = new py::object();
    *errorFactory = std::move(factory);
}

void raise(const MeshFailure& f) {
    if (!errorFactory) {  // the extension imported without its package
        PyErr_SetString(PyExc_ValueError, f.message.c_str());
        return;
    }
    py::object path = f.path.empty() ? py::object(py::none()) : py::object(py::str(f.path));
    py::object exc = (*errorFactory)(f.code, f.message, path, f.writing);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
}

}  // namespace

Ostrel::tri_progress reportTo(py::handle callback, std::int64_t size) {
    if (callback.is_none()) return nullptr;
    return [callback, size](std::int64_t done, std::int64_t total) {
        if (size > 0 && total != size) {
            done = static_cast<std::int64_t>(static_cast<double>(done) / total * size);
            total = size;
        }
        py::gil_scoped_acquire gil;
        callback(done, total);
    };
}

void bindErrors(py::module_& m) {
    m.def("_set_error_factory", &setErrorFactory, py::arg("factory"),
          "Sets the callable(code, message, path, writing) that makes the module's exceptions.");
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const MeshFailure& f) {
            raise(f);
        }
    });
}

}  // namespace ostrel_python
