// The locator's public face: the builds from a mesh or from arrays, the single queries and the
// batch calls, each a thin call into the state's wing (src/ostrel/locator/).
#include "ostrel/trimesh_locator.h"

#include <climits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/locator/batches.h"
#include "ostrel/locator/build.h"
#include "ostrel/locator/queries.h"
#include "ostrel/trimesh_error.h"
#include "ostrel/trimesh_mesh.h"

namespace Ostrel {

namespace locator {

// Runs the same validity check every query runs before handing out the state, so code reaching the
// state through this friend accessor never reads a mesh whose arrays were replaced.
const State& stateOf(const tri_locator& locator) {
    locator.state_->source.check();
    return *locator.state_;
}

}  // namespace locator

namespace {

using locator::Output;
using locator::Points;
using locator::State;

// The caller's arrays checked and copied: the source of an array-built locator.
template <class Index>
locator::Source copyArrays(std::int64_t nNode, const Real* xyz, std::int64_t nTri,
                           const Index* corners) {
    // Every refusal throws std::invalid_argument with the "tri_locator: " prefix and never
    // returns, so the checks below need no else branches.
    const auto refuse = [](const std::string& what) {
        throw std::invalid_argument("tri_locator: " + what);
    };
    // Both counts are bounded before anything is allocated, so the size 3 * nTri computed below
    // comes from a checked value.
    if (nNode < 0 || nNode > MAX_COUNT)
        refuse("node count " + std::to_string(nNode) + " out of range");
    if (nTri < 0 || nTri > MAX_COUNT)
        refuse("triangle count " + std::to_string(nTri) + " out of range");
    // A null array is refused only for a count above 0; zero nodes or zero triangles accept null.
    if (nNode > 0 && xyz == nullptr)
        refuse("positions null for a node count of " + std::to_string(nNode));
    if (nTri > 0 && corners == nullptr)
        refuse("corners null for a triangle count of " + std::to_string(nTri));
    // The size is computed in std::size_t rather than int, so three times a large triangle count
    // is not done in 32-bit arithmetic.
    std::vector<std::int32_t> copy(3 * static_cast<std::size_t>(nTri));
    for (std::size_t k = 0; k < copy.size(); ++k) {
        const Index c = corners[k];
        // Corner k belongs to triangle k / 3 as its corner k % 3: with nNode 4, a value 4 at k = 5
        // is refused as "triangle 1 corner 2: node index 4 outside 0 .. 3".
        if (c < 0 || c >= nNode)
            refuse("triangle " + std::to_string(k / 3) + " corner " + std::to_string(k % 3) +
                   ": node index " + std::to_string(c) + " outside 0 .. " +
                   std::to_string(nNode - 1));
        // The narrowing to 32 bits happens only after the range check above has passed for this
        // entry.
        copy[k] = static_cast<std::int32_t>(c);
    }
    return locator::Source(static_cast<int>(nNode), xyz, static_cast<int>(nTri), std::move(copy));
}

// The thin forms' progress and threads as options.
tri_batch_options optionsOf(int threads, const tri_progress& progress) {
    // Aggregate order follows tri_batch_options: threads first, then progress.
    return {threads, progress};
}

}  // namespace

// Only options.threads reaches the build; options.progress is not passed on.
tri_locator::tri_locator(const tri_mesh& mesh, const tri_batch_options& options)
    : state_(locator::buildState(mesh, options.threads)) {}

tri_locator::tri_locator(std::int64_t nNode, const Real* xyz, std::int64_t nTri,
                         const std::int32_t* corners, const tri_batch_options& options)
    : state_(locator::buildState(copyArrays(nNode, xyz, nTri, corners), options.threads)) {}

tri_locator::tri_locator(std::int64_t nNode, const Real* xyz, std::int64_t nTri,
                         const std::int64_t* corners, const tri_batch_options& options)
    : state_(locator::buildState(copyArrays(nNode, xyz, nTri, corners), options.threads)) {}

tri_locator::~tri_locator() = default;

std::int64_t tri_locator::nTri() const { return state_->source.nTri(); }

// A negative hit index means no triangle contains p, and null is returned without asking the
// source for a face.
const tri_face* tri_locator::locate(vector p) const {
    state_->source.check();
    const locator::Hit h = locator::locateHit(*state_, p);
    return h.tri >= 0 ? state_->source.face(h.tri) : nullptr;
}

std::int64_t tri_locator::locateIndex(vector p) const {
    state_->source.check();
    return locator::locateHit(*state_, p).tri;
}

const tri_face* tri_locator::locateNearest(vector p, Real* distance) const {
    state_->source.check();
    // Written first so that a null result still leaves +infinity in *distance; d is copied only on
    // a hit.
    if (distance != nullptr) *distance = locator::kInfinity;
    Real d;
    const locator::Hit h = locator::nearestHit(*state_, -1, p, locator::kInfinity, d);
    if (h.tri < 0) return nullptr;
    if (distance != nullptr) *distance = d;
    return state_->source.face(h.tri);
}

// The search is given maxDistance as its bound, and the result is filtered again; a NaN
// maxDistance fails the <= test and gives none.
tri_location tri_locator::nearest(vector p, Real maxDistance) const {
    state_->source.check();
    const tri_location loc = locator::nearestLocation(*state_, p, maxDistance);
    return loc.distance <= maxDistance ? loc : tri_location();
}

tri_location tri_locator::locateOnSurface(vector p, Real tolerance) const {
    state_->source.check();
    const locator::Hit h = locator::locateHit(*state_, p);
    // The NaN distance makes the location compute tri_face::distanceEdge itself.
    if (h.tri >= 0)
        return state_->source.location(h.tri, p, std::numeric_limits<Real>::quiet_NaN());
    // With the default tolerance the walk's answer is final, so the nearest search runs only for a
    // strictly wider tolerance; the negated test also sends a NaN tolerance to none.
    if (!(tolerance > TOL_CHECKISINSIDE)) return tri_location();
    const tri_location loc = nearest(p);
    return loc.found() && state_->source.withinTolerance(loc, tolerance) ? loc : tri_location();
}

void tri_locator::locateAll(std::int64_t n, const Real* points, std::int64_t* triangle,
                            const tri_batch_options& options) const {
    state_->source.check();
    // Only the destination set here is written; the other fields of Output keep their defaults.
    Output out;
    out.arrays.triangle = triangle;
    locator::locateBatch(*state_, n, Points::ofArray(points), out, options);
}

void tri_locator::locateAll(int n, const vector* points, const tri_face** result, int threads,
                            const tri_progress& progress) const {
    state_->source.check();
    Output out;
    out.face = result;
    locator::locateBatch(*state_, n, Points::ofVectors(points), out, optionsOf(threads, progress));
}

void tri_locator::nearestAll(std::int64_t n, const Real* points, const tri_batch_answers& answers,
                             Real maxDistance, const tri_batch_options& options) const {
    state_->source.check();
    Output out;
    out.arrays = answers;
    locator::nearestBatch(*state_, n, Points::ofArray(points), out, maxDistance, options);
}

void tri_locator::nearestAll(int n, const vector* points, tri_location* result, Real maxDistance,
                             int threads, const tri_progress& progress) const {
    state_->source.check();
    Output out;
    out.location = result;
    locator::nearestBatch(*state_, n, Points::ofVectors(points), out, maxDistance,
                          optionsOf(threads, progress));
}

void tri_locator::locateOnSurfaceAll(std::int64_t n, const Real* points,
                                     const tri_batch_answers& answers, Real tolerance,
                                     const tri_batch_options& options) const {
    state_->source.check();
    Output out;
    out.arrays = answers;
    locator::onSurfaceBatch(*state_, n, Points::ofArray(points), out, tolerance, options);
}

void tri_locator::locateOnSurfaceAll(int n, const vector* points, tri_location* result,
                                     Real tolerance, int threads,
                                     const tri_progress& progress) const {
    state_->source.check();
    Output out;
    out.location = result;
    locator::onSurfaceBatch(*state_, n, Points::ofVectors(points), out, tolerance,
                            optionsOf(threads, progress));
}

std::int64_t tri_locator::memoryBytes() const {
    const State& st = *state_;
    // The walk index is counted only once a locate call has built it; before that it adds nothing.
    const locator::WalkIndex* walk = st.walkIndexIfBuilt();
    return static_cast<std::int64_t>(sizeof(*this) + sizeof(State)) + st.source.bytes() +
           st.nearest.bytes() + (walk != nullptr ? walk->bytes() : 0);
}

// Unlike the queries, no check() runs here, so replaced arrays give false from current() rather
// than an exception.
bool tri_locator::isCurrent() const { return state_->source.current(); }

int tri_locator::memCost() const {
    const std::int64_t bytes = memoryBytes();
    // Clamps at INT_MAX so a locator above 2 GiB reports the largest int rather than a wrapped
    // negative value.
    return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

}  // namespace Ostrel
