// Private to the transfers (never installed): the location each point of a transfer takes its
// value from, its nearest location or the hit of a ray along its normal, and the normals a
// target mesh lends its nodes.
#ifndef OSTREL_TRANSFER_ALONG_H
#define OSTREL_TRANSFER_ALONG_H

#include <cstdint>
#include <functional>
#include <vector>

#include "ostrel/global.h"
#include "ostrel/locator/batches.h"
#include "ostrel/trimesh_location.h"
#include "ostrel/trimesh_locator.h"
#include "ostrel/trimesh_transfer.h"

namespace Ostrel {
namespace transfer {

/// How the locations of a batch are found. Ownership: `normals` and `rays` are borrowed from
/// the caller; `normals` holds 3 per point whenever `along` is TransferAlong::normal.
struct Search {
    TransferAlong along = TransferAlong::nearest;
    const Real* normals = nullptr;
    const tri_side* rays = nullptr;  // null: built for the batch
    Real maxDistance = 0;
    tri_batch_options batch;
};

/// The search of the positional forms: nearest locations within maxDistance.
Search nearestWithin(Real maxDistance, const tri_batch_options& batch);
/// The search of `options`, the normals resolved to `normals` (null for none).
Search searchOf(const tri_transfer_options& options, const Real* normals);

/// The unit vector along n (3 values): false, d untouched, for a zero, NaN or infinite n. Scaled
/// by its largest component first, so that neither a tiny nor a huge n overflows in its length.
bool directionOf(const Real* n, vector& d);

/// ERR_VALUE when `rays` is not null and was built from another locator than `source`, else 0.
int checkRays(const tri_locator& source, const tri_side* rays);

/// The normals a search along normals casts from for the nodes of `target`: the caller's (not
/// null) or nodeNormals(target), kept in `own`.
const Real* normalsOf(const tri_mesh& target, const Real* given, std::vector<Real>& own);

/// Calls use(i, location) once for each of n points (n < 2^31), on the batch's threads (`use`
/// may touch only what belongs to point i); a location that is none has nothing within reach.
/// Nearest: locator::nearestEach. Along normals: the closer hit of the rays along +n and -n
/// within maxDistance (ties to +n), the location's weights those of the hit and its distance
/// the ray's; a point whose rays miss (or whose normal has no direction) gets its nearest
/// location and fellBack[i] = 1. `fellBack` is resized to n (all 0 for nearest). The answers
/// are the same for any number of threads.
void locateEach(const tri_locator& source, std::int64_t n, const locator::Points& points,
                const Search& search,
                const std::function<void(std::int64_t, const tri_location&)>& use,
                std::vector<char>& fellBack);

}  // namespace transfer
}  // namespace Ostrel

#endif
