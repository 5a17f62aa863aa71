// Conversions of NumPy arrays for the library's calls.
#include "arrays.h"

#include <climits>
#include <sstream>
#include <string>

#include "errors.h"
#include "ostrel/trimesh_error.h"

namespace ostrel_python {

namespace {

// Writes the shape as Python prints a tuple: (4, 3) gives "(4, 3)" and a one-dimensional (5) gives
// "(5,)".
std::string shapeText(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

}  // namespace

Doubles asDoubles(py::handle obj) {
    auto a = Doubles::ensure(obj);
    // A null result means the conversion failed and left a Python error set, so that error is
    // raised as it is.
    if (!a) throw py::error_already_set();
    return a;
}

Doubles asPoints(py::handle obj, const char* what) {
    auto a = asDoubles(obj);
    // The dimension count is tested first, so shape(1) is never read on a one-dimensional array.
    if (a.ndim() != 2 || a.shape(1) != 3)
        throw py::value_error(std::string(what) + " must be an (n, 3) array, got shape " +
                              shapeText(a));
    return a;
}

void asInt32s(py::handle obj, const char* who, const char* what, py::ssize_t columns, Int32s& out) {
    py::array a = py::array::ensure(obj);
    if (!a) throw py::error_already_set();
    out.rows = a.shape(0);
    // A C-contiguous int32 array is borrowed as it is: `keep` holds a reference so that `data`
    // stays valid as long as `out` lives.
    if (a.dtype().is(py::dtype::of<std::int32_t>()) && (a.flags() & py::array::c_style)) {
        out.keep = a;
        out.data = static_cast<const std::int32_t*>(a.data());
        return;
    }
    // Any other dtype or layout is converted once to int64, so a value too wide for 32 bits can
    // still be seen and refused before it is narrowed.
    auto wide = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!wide) throw py::error_already_set();
    const std::int64_t* v = wide.data();
    out.store.resize(static_cast<std::size_t>(wide.size()));
    for (std::size_t i = 0; i < out.store.size(); ++i) {
        if (v[i] < INT_MIN || v[i] > INT_MAX) {
            // The flat position becomes a row number: with 3 columns, value 7 is in row 2; columns
            // 0 (one dimension) counts each value as its own row.
            const auto cols = static_cast<std::size_t>(columns ? columns : 1);
            std::ostringstream msg;
            msg << who << ": " << what << " " << i / cols << ": value " << v[i]
                << " does not fit in a 32-bit index";
            throw MeshFailure(Ostrel::ERR_INDEX, msg.str());
        }
        out.store[i] = static_cast<std::int32_t>(v[i]);
    }
    out.data = out.store.data();
}

int intCount(py::ssize_t n, const char* who, const char* what) {
    // Only the upper bound is checked, since an array dimension is never negative.
    if (n > INT_MAX) {
        std::ostringstream msg;
        msg << who << ": count too large (" << n << " " << what << "; at most " << INT_MAX << ")";
        throw MeshFailure(Ostrel::ERR_COUNT, msg.str());
    }
    return static_cast<int>(n);
}

py::array_t<double> newDoubles(py::ssize_t n, py::ssize_t columns) {
    if (columns == 0) return py::array_t<double>(n);
    return py::array_t<double>({n, columns});
}

Indices indicesOf(const std::vector<int>& v) {
    Indices a(static_cast<py::ssize_t>(v.size()));
    std::int64_t* o = a.mutable_data();
    for (std::size_t i = 0; i < v.size(); ++i) o[i] = v[i];
    return a;
}

}  // namespace ostrel_python
