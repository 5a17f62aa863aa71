// Private to the locator and the transfers (never installed): the batch calls over a locator's
// state. A batch visits its points in the Morton order of the grid (one function, batchOrder,
// that the transfers use too), in fixed ranges of that order on the batch's threads, each
// search starting from the answer before it.
#ifndef OSTREL_LOCATOR_BATCHES_H
#define OSTREL_LOCATOR_BATCHES_H

#include <cstdint>
#include <functional>
#include <vector>

#include "ostrel/locator/state.h"
#include "ostrel/trimesh_locator.h"

namespace Ostrel {
namespace locator {

/// The state of `locator`; throws std::logic_error when its mesh's arrays were replaced since.
const State& stateOf(const tri_locator& locator);

/// The points of a batch: a caller's n x 3 array, its array of vectors, or a mesh's node array
/// (borrowed, read only).
class Points {
public:
    static Points ofArray(const Real* xyz);
    static Points ofVectors(const vector* v);
    static Points ofNodes(const tri_node* nodes);
    /// Point i.
    vector at(std::int64_t i) const;
    /// Where point i lies in memory, to fetch it ahead.
    const void* address(std::int64_t i) const;
    /// The points from point `first` on.
    Points from(std::int64_t first) const;

private:
    const Real* xyz_ = nullptr;       // borrowed: 3 per point, or
    const vector* vec_ = nullptr;     // borrowed: one per point, or
    const tri_node* node_ = nullptr;  // borrowed: one node per point
};

/// The answer of one search: the triangle (-1 none) and its exact distance (NaN when the
/// search did not measure it).
struct Found {
    std::int32_t tri;
    Real distance;
};

/// What a batch does with the answers of one range: called on the thread that searched them
/// with the range [begin, end) of the order, found[k - begin] answering point order[k].
using RangeUse = std::function<void(const std::int32_t* order, std::int64_t begin, std::int64_t end,
                                    const Found* found)>;

/// The order in which a batch of n points (n < 2^31) visits them: order[k] is the k-th point,
/// along the Morton curve of the grid's cells (half a level-0 cell per step, at most 10 bits
/// per axis), points with equal codes in their own order. The same for any number of threads.
std::vector<std::int32_t> batchOrder(const State& st, std::int64_t n, const Points& points,
                                     int threads);

/// The locate searches of the points order[0 .. n - 1] in ranges of kBatchRange, each range's
/// first point seeded by the grid, each later one by the answer before it; `use` hears each
/// range. Threads and progress as tri_batch_options says.
void locateInOrder(const State& st, const Points& points, const std::int32_t* order, std::int64_t n,
                   const tri_batch_options& options, const RangeUse& use);
/// The nearest searches of the points order[0 .. n - 1] within maxDistance, as locateInOrder,
/// each bounded first by the answer before it.
void nearestInOrder(const State& st, const Points& points, const std::int32_t* order,
                    std::int64_t n, Real maxDistance, const tri_batch_options& options,
                    const RangeUse& use);
/// emit(order[k], location) for every k of a range (none for found tri -1 or a distance beyond
/// maxDistance), the triangles ahead fetched in stages so that a batch in random order does not
/// wait on each record in turn.
void locationsOf(const State& st, const Points& points, const std::int32_t* order,
                 std::int64_t begin, std::int64_t end, const Found* found, Real maxDistance,
                 const std::function<void(std::int64_t, const tri_location&)>& emit);

/// The nearest location of each of n points (n < 2^31) within maxDistance handed to
/// `use(i, location)` (none beyond it), once per point, on the batch's threads: `use` may touch
/// only what belongs to point i. The points go along batchOrder, sorted once (the points of a
/// transfer, often a whole mesh's nodes, lie spread over the surface in their own order), in
/// blocks of 2^16 of it, each block ending with a progress report.
void nearestEach(const State& st, std::int64_t n, const Points& points, Real maxDistance,
                 const tri_batch_options& options,
                 const std::function<void(std::int64_t, const tri_location&)>& use);

/// Where a batch writes what it answers for point i: any of the forms, each null to skip. All
/// pointers are borrowed: the caller's arrays, of one entry per point (3 for point and weight).
struct Output {
    const tri_face** face = nullptr;   // the triangle, null for none (a mesh's locator)
    tri_location* location = nullptr;  // the location
    tri_batch_answers arrays;          // the answers as arrays
    /// True when locations are asked for (not only triangles).
    bool wantsLocation() const;
    /// True when a closest point or weights are asked for (not only triangles and distances).
    bool wantsPoint() const;
    /// Writes the location of point i, or only its triangle (`tri`, -1 none) when no
    /// location is asked for.
    void put(const State& st, std::int64_t i, const tri_location& loc) const;
    void putTriangle(const State& st, std::int64_t i, std::int32_t tri) const;
    /// Writes the triangle and the distance of a search's answer (+infinity for none) when no
    /// closest point or weights are asked for.
    void putFound(const State& st, std::int64_t i, const Found& found) const;
    /// The places from point `first` on.
    Output from(std::int64_t first) const;
};

/// The batch calls of tri_locator over n points (any count; nothing for n <= 0).
void locateBatch(const State& st, std::int64_t n, const Points& points, const Output& out,
                 const tri_batch_options& options);
void nearestBatch(const State& st, std::int64_t n, const Points& points, const Output& out,
                  Real maxDistance, const tri_batch_options& options);
void onSurfaceBatch(const State& st, std::int64_t n, const Points& points, const Output& out,
                    Real tolerance, const tri_batch_options& options);

}  // namespace locator
}  // namespace Ostrel

#endif
