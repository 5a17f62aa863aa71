// The benchmarks' hook into the extension (module ostrel_bench_hook, never installed): the
// time of one bare C++ locateAll over points, the figure that the binding's locate is compared
// with. It takes the extension's Locator objects (one pybind11 type shared by both modules).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "locator.h"

namespace py = pybind11;

namespace {

// Seconds that one locateAll over `points` (a C-contiguous (n, 3) float64 array) takes into a
// vector of indices made before the clock starts.
double timeLocateAll(const ostrel_python::PyLocator& self,
                     const py::array_t<double, py::array::c_style>& points) {
    if (points.ndim() != 2 || points.shape(1) != 3)
        throw py::value_error("points must be a C-contiguous (n, 3) float64 array");
    const std::int64_t n = points.shape(0);
    std::vector<std::int64_t> hit(static_cast<std::size_t>(n));
    const double* p = points.data();
    py::gil_scoped_release release;
    const auto t0 = std::chrono::steady_clock::now();
    self.locator->locateAll(n, p, hit.data());
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

PYBIND11_MODULE(ostrel_bench_hook, m) {
    m.doc() = "The benchmarks' hook: the time of a bare C++ locateAll.";
    py::module_::import("ostrel._core");  // the Locator type this module takes
    m.def("time_locate_all", &timeLocateAll, py::arg("locator"), py::arg("points"),
          "Seconds one bare C++ locateAll over the points takes.");
}
