// The public face of rays, winding numbers and signed distances: the build of a tri_side from a
// locator and each query a thin call into src/ostrel/locator/ (rays, winding, sign).
#include "ostrel/trimesh_side.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel/detail/parallel.h"
#include "ostrel/locator/batches.h"
#include "ostrel/locator/side.h"

namespace Ostrel {

using locator::Ray;
using locator::RayHit;
using locator::SideState;

namespace {

// Items per range handed to detail::forRanges; a winding batch makes one Winding per range, so its
// scratch stack is reused for up to 4096 points before a new one is made.
const std::int64_t kRange = 4096;
const Real kInf = std::numeric_limits<Real>::infinity();
const Real kNaN = std::numeric_limits<Real>::quiet_NaN();

// The build order matters: the surface is taken from the locator's source first, since the rays
// (over the locator's nearest tree), the boundary and the pseudo-normals are all built from it.
std::unique_ptr<const SideState> buildSide(const tri_locator& loc) {
    auto st = std::make_unique<SideState>();
    st->locator = &loc;
    const locator::State& state = locator::stateOf(loc);
    st->surface = locator::surfaceOf(state.source);
    st->rays = locator::BvhRays(state.nearest.tree, st->surface);
    st->boundary = locator::boundaryOf(st->surface);
    // Closed means no boundary chain and no unpaired side; either one makes the surface open.
    st->closed = st->boundary.from.empty() && st->boundary.unpaired == 0;
    // Pseudo-normals exist only for a closed surface, which is why checkSign refuses
    // SignBy::pseudoNormal otherwise.
    if (st->closed) st->normals = locator::pseudoNormalsOf(st->surface);
    return st;
}

// Unpacks the vectors into the three-value arrays that prepareRay takes, so single rays and batch
// rays go through the same preparation.
Ray rayOf(const vector& origin, const vector& direction, Real tmin, Real tmax) {
    const Real o[3] = {origin.getx(), origin.gety(), origin.getz()};
    const Real d[3] = {direction.getx(), direction.gety(), direction.getz()};
    return locator::prepareRay(o, d, tmin, tmax);
}

// visit(i) for every item of a batch, in the fixed ranges on the batch's threads.
template <class Visit>
void eachItem(std::int64_t n, const tri_batch_options& options, Visit visit) {
    if (n <= 0) return;
    detail::forRanges(
        n, kRange, options.threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) visit(i);
        },
        options.progress);
}

// Runs before any nearest search, so a refused sign costs no work and writes no output.
void checkSign(const SideState& st, SignBy sign) {
    if (sign == SignBy::pseudoNormal && !st.closed)
        throw std::logic_error(
            "tri_side: the sign by pseudo-normals needs a closed, consistently oriented surface; "
            "this one is not (boundarySides() " +
            std::to_string(st.boundary.from.size()) +
            "); ask for the sign by the winding number instead");
}

// The winding number of each point asked for, exactly or fast as `how` says; the fast
// expansions are built by the first fast call.
class Winding {
public:
    // When how.fast is set, st.fastWinding() is called here, and it builds the expansions on first
    // use; callers check the options first so that invalid options never start that build.
    Winding(const SideState& st, const tri_winding_options& how)
        : st_(st), accuracy_(how.accuracy), fast_(how.fast ? &st.fastWinding() : nullptr) {}
    // The exact path reads only shared, unchanging state. The fast path writes stack_, so a
    // Winding must not be used by two threads at once.
    Real at(const Real* p) {
        if (fast_ == nullptr) return locator::windingNumber(st_.surface, st_.rays, st_.boundary, p);
        return fast_->at(st_.surface, p, accuracy_, stack_);
    }

private:
    const SideState& st_;
    Real accuracy_;
    const locator::FastWinding* fast_;  // borrowed from st_; null: exactly
    std::vector<std::int64_t> stack_;   // the fast walk's scratch space
};

// The negated test also rejects NaN: accuracy 0.5 or NaN throws, 1 passes. Without fast, the
// accuracy is not checked.
void checkWinding(const tri_winding_options& how) {
    if (how.fast && !(how.accuracy >= 1))
        throw std::invalid_argument(
            "tri_side: the fast winding number's accuracy must be at least 1, not " +
            std::to_string(how.accuracy));
}

// visit(i, winding) for every item of a batch, with a Winding per range.
template <class Visit>
void eachWinding(const SideState& st, std::int64_t n, const tri_batch_options& options,
                 const tri_winding_options& how, Visit visit) {
    checkWinding(how);
    if (n <= 0) return;
    if (how.fast) st.fastWinding();  // built before the threads start
    detail::forRanges(
        n, kRange, options.threads,
        [&](std::int64_t begin, std::int64_t end) {
            // A fresh Winding per range, so no two threads share one scratch stack.
            Winding w(st, how);
            for (std::int64_t i = begin; i < end; ++i) visit(i, w);
        },
        options.progress);
}

// The signed distance of p from its nearest location (triangle t, closest point q, weights w,
// distance d; t -1 for none).
Real signOf(const SideState& st, SignBy sign, Winding& winding, const Real* p, std::int64_t t,
            const Real* q, const Real* w, Real d) {
    // Order of cases: a non-finite point gives NaN even when a triangle was found, then a missing
    // triangle (t -1) gives +infinity, and only then is a sign chosen.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return kNaN;
    if (t < 0) return kInf;
    // For example, d = 2 with winding 1 gives -2, and with winding 0.3 gives 2.
    if (sign == SignBy::windingNumber) return winding.at(p) >= 0.5 ? -d : d;
    return locator::pseudoNormalSign(st.surface, st.normals, t, w, q, p) < 0 ? -d : d;
}

}  // namespace

tri_side::tri_side(const tri_locator& locator) : state_(buildSide(locator)) {}
tri_side::~tri_side() = default;

std::int64_t tri_side::nTri() const { return state_->surface.nTri; }
const tri_locator& tri_side::locator() const { return *state_->locator; }
bool tri_side::closed() const { return state_->closed; }
std::int64_t tri_side::boundarySides() const {
    return static_cast<std::int64_t>(state_->boundary.from.size());
}

// A miss returns out untouched, so it keeps the defaults: triangle -1, t +infinity, weights 0.
tri_ray_hit tri_side::firstHit(vector origin, vector direction, Real tmin, Real tmax) const {
    tri_ray_hit out;
    RayHit hit;
    const std::int64_t t =
        state_->rays.first(state_->surface, rayOf(origin, direction, tmin, tmax), hit);
    if (t < 0) return out;
    out.triangle = t;
    out.t = hit.t;
    for (int i = 0; i < 3; ++i) out.weight[i] = hit.w[i];
    return out;
}

bool tri_side::anyHit(vector origin, vector direction, Real tmin, Real tmax) const {
    return state_->rays.any(state_->surface, rayOf(origin, direction, tmin, tmax));
}

std::int64_t tri_side::crossings(vector origin, vector direction, Real tmin, Real tmax) const {
    return state_->rays.count(state_->surface, rayOf(origin, direction, tmin, tmax), nullptr);
}

void tri_side::firstHitAll(std::int64_t n, const Real* origins, const Real* directions,
                           const tri_ray_answers& answers, Real tmin, Real tmax,
                           const tri_batch_options& options) const {
    // Each item writes only its own slots, so the ranges on different threads never write the same
    // entries.
    eachItem(n, options, [&](std::int64_t i) {
        RayHit hit;
        const Ray ray = locator::prepareRay(origins + 3 * i, directions + 3 * i, tmin, tmax);
        const std::int64_t t = state_->rays.first(state_->surface, ray, hit);
        if (answers.triangle != nullptr) answers.triangle[i] = t;
        // Misses are filled to match an empty tri_ray_hit, so the batch and single calls agree.
        if (answers.t != nullptr) answers.t[i] = t >= 0 ? hit.t : kInf;
        if (answers.weight != nullptr)
            for (int k = 0; k < 3; ++k) answers.weight[3 * i + k] = t >= 0 ? hit.w[k] : 0;
    });
}

void tri_side::anyHitAll(std::int64_t n, const Real* origins, const Real* directions,
                         std::uint8_t* hit, Real tmin, Real tmax,
                         const tri_batch_options& options) const {
    eachItem(n, options, [&](std::int64_t i) {
        const Ray ray = locator::prepareRay(origins + 3 * i, directions + 3 * i, tmin, tmax);
        hit[i] = state_->rays.any(state_->surface, ray) ? 1 : 0;
    });
}

void tri_side::crossingsAll(std::int64_t n, const Real* origins, const Real* directions,
                            std::int64_t* count, Real tmin, Real tmax,
                            const tri_batch_options& options) const {
    eachItem(n, options, [&](std::int64_t i) {
        const Ray ray = locator::prepareRay(origins + 3 * i, directions + 3 * i, tmin, tmax);
        count[i] = state_->rays.count(state_->surface, ray, nullptr);
    });
}

// The options are checked before the Winding is made, so an invalid fast request throws without
// building the expansions.
Real tri_side::windingNumber(vector p, const tri_winding_options& how) const {
    checkWinding(how);
    const Real x[3] = {p.getx(), p.gety(), p.getz()};
    return Winding(*state_, how).at(x);
}

void tri_side::windingNumberAll(std::int64_t n, const Real* points, Real* winding,
                                const tri_batch_options& options,
                                const tri_winding_options& how) const {
    eachWinding(*state_, n, options, how,
                [&](std::int64_t i, Winding& w) { winding[i] = w.at(points + 3 * i); });
}

// Uses the same 0.5 threshold as the winding sign in signOf.
bool tri_side::contains(vector p, const tri_winding_options& how) const {
    return windingNumber(p, how) >= 0.5;
}

void tri_side::containsAll(std::int64_t n, const Real* points, std::uint8_t* inside,
                           const tri_batch_options& options, const tri_winding_options& how) const {
    eachWinding(*state_, n, options, how,
                [&](std::int64_t i, Winding& w) { inside[i] = w.at(points + 3 * i) >= 0.5; });
}

Real tri_side::signedDistance(vector p, SignBy sign, const tri_winding_options& how) const {
    checkSign(*state_, sign);
    // The options are checked even when the sign comes from pseudo-normals, so an invalid fast
    // accuracy throws on either path.
    checkWinding(how);
    const tri_location loc = state_->locator->nearest(p);
    const Real x[3] = {p.getx(), p.gety(), p.getz()};
    const Real q[3] = {loc.point.getx(), loc.point.gety(), loc.point.getz()};
    // For the pseudo-normal sign, the default (exact) options are used, so a fast request never
    // builds expansions that would go unused; signOf does not call the Winding on that path.
    Winding winding(*state_, sign == SignBy::windingNumber ? how : tri_winding_options{});
    return signOf(*state_, sign, winding, x, loc.index, q, loc.weight, loc.distance);
}

void tri_side::signedDistanceAll(std::int64_t n, const Real* points, Real* distance, SignBy sign,
                                 const tri_batch_options& options,
                                 const tri_winding_options& how) const {
    checkSign(*state_, sign);
    checkWinding(how);
    if (n <= 0) return;
    // The nearest pass writes the triangles, closest points and weights into these scratch arrays,
    // and the distances straight into the caller's array. The sign pass then overwrites each
    // distance in place.
    std::vector<std::int64_t> tri(static_cast<std::size_t>(n));
    std::vector<Real> q(3 * static_cast<std::size_t>(n)), w(3 * static_cast<std::size_t>(n));
    tri_batch_answers answers;
    answers.triangle = tri.data();
    answers.point = q.data();
    answers.weight = w.data();
    answers.distance = distance;
    // The two passes told as one of 2n items.
    tri_batch_options first{options.threads, nullptr}, second{options.threads, nullptr};
    // Each pass reports against 2n items, the second shifted by n. For example, with n = 10000, a
    // second-pass report of 4096 done reaches the caller as 14096 of 20000. The lambdas capture by
    // reference and are used only during the two calls below.
    if (options.progress) {
        first.progress = [&](std::int64_t done, std::int64_t) { options.progress(done, 2 * n); };
        second.progress = [&](std::int64_t done, std::int64_t) {
            options.progress(n + done, 2 * n);
        };
    }
    state_->locator->nearestAll(n, points, answers, kInf, first);
    const tri_winding_options signHow = sign == SignBy::windingNumber ? how : tri_winding_options{};
    // This pass runs for both signs. For the pseudo-normal sign, signHow is the exact default, so
    // no expansions are built.
    eachWinding(*state_, n, second, signHow, [&](std::int64_t i, Winding& winding) {
        distance[i] = signOf(*state_, sign, winding, points + 3 * i, tri[i], &q[3 * i], &w[3 * i],
                             distance[i]);
    });
}

std::int64_t tri_side::memoryBytes() const {
    const SideState& st = *state_;
    // Counts size times element size, not capacity.
    const auto bytes = [](const auto& v) {
        return static_cast<std::int64_t>(v.size() * sizeof(v[0]));
    };
    // fastWindingIfBuilt does not build the expansions, so they are counted only after a fast call
    // has built them.
    return static_cast<std::int64_t>(sizeof(*this) + sizeof(SideState)) + bytes(st.surface.xyz) +
           bytes(st.surface.corner) + st.rays.bytes() + bytes(st.boundary.from) +
           bytes(st.boundary.to) + bytes(st.boundary.times) + bytes(st.normals.node) +
           bytes(st.normals.across) +
           (st.fastWindingIfBuilt() != nullptr ? st.fastWindingIfBuilt()->bytes() : 0);
}

}  // namespace Ostrel
