// Fields in files: a mesh with arrays of values on its nodes and triangles as a VTK XML file
// (.vtu unstructured grid or .vtp poly data, ASCII or raw binary, uncompressed), which ParaView,
// VTK and meshio open; and the transfer operator stored as .npz, the layout of SciPy's sparse
// matrices (scipy.sparse.load_npz and numpy.load read it), so that a mapping computed once is
// applied in later runs without a search.
#ifndef OSTREL_TRIMESH_FIELD_IO_H
#define OSTREL_TRIMESH_FIELD_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/export.h"
#include "ostrel/global.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_transfer_operator.h"

namespace Ostrel {

/// A named array of a mesh file: nComp values per node (site node) or per triangle (site
/// triangle), element k at values[k * nComp], or one flag byte per element (flags, written as
/// UInt8, for instance 1 where a value is valid and 0 where it is not). Exactly one of `values`
/// and `flags` is set. Borrowed: the arrays must hold a value for every element of the mesh
/// written and live through the call.
struct tri_field_array {
    std::string name;                      ///< the array's name in the file (not empty, no '"')
    FieldSite site = FieldSite::node;      ///< point data or cell data
    std::int64_t nComp = 1;                ///< components of each element, for values
    const Real* values = nullptr;          ///< written as Float64
    const unsigned char* flags = nullptr;  ///< written as UInt8, one per element
};

/// How a VTK XML file stores its arrays: as text in the elements, or as raw little-endian bytes
/// in one appended block (each array after its 64-bit byte count).
enum class VtkEncoding { ascii, raw };

/// Writes `mesh` to `fname` as VTK XML, an UnstructuredGrid of triangles for a name ending in
/// .vtu and a PolyData of polygons for .vtp (any letter case), with its nodes as points in
/// node-array order, its triangles as cells in triangle order, and `arrays` as point data
/// (site node) and cell data (site triangle), in the order given. Values are written with 17
/// significant digits in ASCII (NaN as "nan", which VTK 9 and meshio read); the raw encoding
/// keeps every value's bits. Returns 0, or
/// ERR_FORMAT for another extension, a triangle without its corners in the mesh's node array,
/// or an array without a name, with both or neither of values and flags, or nComp < 1;
/// ERR_OPEN for a file that cannot be written (ERR_MEMORY when memory runs out), with one line
/// to the message sink; a refused call creates or changes no file.
OSTREL_API int exportVtkFile(const tri_mesh& mesh, const char* fname,
                             const std::vector<tri_field_array>& arrays,
                             VtkEncoding encoding = VtkEncoding::raw);

/// Writes the operator to `fname` as .npz, a zip archive of .npy arrays stored uncompressed:
/// indptr (rowStart), indices (column) and shape (nRow, nColumn) as int64, data (value) as
/// float64, format "csr" (so that scipy.sparse.load_npz reads the matrix), and far and broken
/// as int64. Returns 0; ERR_COUNT for an operator of a refused call (status ERR_COUNT or
/// ERR_NULL_ARRAY) or one beyond 4 GiB; ERR_OPEN for a file that cannot be written (ERR_MEMORY
/// when memory runs out), with one line to the message sink.
OSTREL_API int saveTransferOperator(const tri_transfer_operator& op, const char* fname);

/// Reads an operator that saveTransferOperator wrote, or any .npz of a CSR matrix whose
/// entries are stored uncompressed (scipy.sparse.save_npz(..., compressed=False), int32 or
/// int64 indices, float64 data), into `op`: its site told by its rows (three entries a row:
/// node, one: triangle; a matrix without entries: node), its empty rows far (or broken, when
/// the file lists them so). Returns 0; ERR_OPEN for a file that cannot be read; ERR_FORMAT for
/// what is not such a file (a compressed entry, an array missing or of another type, rows
/// that are not ascending, columns outside the shape, rows of other sizes), with one line to
/// the message sink, `op` then unchanged. Exhausted memory throws std::bad_alloc.
OSTREL_API int loadTransferOperator(const char* fname, tri_transfer_operator& op);

}  // namespace Ostrel

#endif
