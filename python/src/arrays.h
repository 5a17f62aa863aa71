// NumPy arrays in and out of the library: the package checks each argument's kind and shape
// first (ostrel/_args.py); here they are read in place where their layout allows, converted
// once otherwise, and results are made as new arrays.
#ifndef OSTREL_PYTHON_ARRAYS_H
#define OSTREL_PYTHON_ARRAYS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace ostrel_python {

namespace py = pybind11;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Indices = py::array_t<std::int64_t>;

// `obj`, an array of real numbers, as a C-contiguous float64 array: the caller's own buffer
// when it has that layout, else one converted copy.
Doubles asDoubles(py::handle obj);

// `obj` as n points of 3 coordinates; ValueError for another shape.
Doubles asPoints(py::handle obj, const char* what);

// An integer array as 32-bit values, read in place or converted. Invariant: `data` points to
// `rows * columns` values, borrowed from `keep` (the caller's C-contiguous int32 array) or
// owned by `store` (the converted copy).
struct Int32s {
    const std::int32_t* data = nullptr;
    py::ssize_t rows = 0;
    py::array keep;
    std::vector<std::int32_t> store;
};

// `obj`, an integer array of `columns` columns (0: one dimension), as 32-bit values. A value
// outside them is refused as the library refuses an index out of range (a MeshFailure of
// ERR_INDEX naming `who` and row `what` <row>).
void asInt32s(py::handle obj, const char* who, const char* what, py::ssize_t columns, Int32s& out);

// `n` as the library's int count; a MeshFailure of ERR_COUNT naming `who` when it is larger.
int intCount(py::ssize_t n, const char* who, const char* what);

// A new (n,) float64 array for columns 0, else a new (n, columns) one.
py::array_t<double> newDoubles(py::ssize_t n, py::ssize_t columns);

// The values of `v` as a new int64 array.
Indices indicesOf(const std::vector<int>& v);

}  // namespace ostrel_python

#endif
