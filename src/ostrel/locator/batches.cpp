// The locator's batch calls: the Morton order of a batch, the searches in fixed ranges of it on
// the batch's threads, and the answers written in the forms the caller asks for.
#include "ostrel/locator/batches.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "ostrel/detail/parallel.h"
#include "ostrel/detail/radix_sort.h"
#include "ostrel/locator/queries.h"
#include "ostrel/trimesh_node.h"

namespace Ostrel {
namespace locator {

using detail::forRanges;
using detail::norm2;
using detail::toVec3;

namespace {

// A batch's order holds 32-bit indices: a larger batch goes in consecutive parts of this many
// points, each with its own order.
const std::int64_t kMaxPart = std::int64_t(1) << 30;

// Runs part(first, m, options) over the parts of a batch of n points (nothing for n <= 0), each
// part's progress told as progress over the whole batch: a part's (done, total) becomes
// (first * r + done, n * r) where r = total / m (1, or 2 for a batch of two passes).
void inParts(
    std::int64_t n, const tri_batch_options& options,
    const std::function<void(std::int64_t, std::int64_t, const tri_batch_options&)>& part) {
    if (n <= 0) return;
    if (n <= kMaxPart) {
        part(0, n, options);
        return;
    }
    for (std::int64_t first = 0; first < n; first += kMaxPart) {
        const std::int64_t m = std::min(kMaxPart, n - first);
        tri_batch_options o{options.threads, nullptr};
        if (options.progress)
            o.progress = [&, first, m](std::int64_t done, std::int64_t total) {
                const std::int64_t r = total / m;
                options.progress(first * r + done, n * r);
            };
        part(first, m, o);
    }
}

}  // namespace

Points Points::ofArray(const Real* xyz) {
    Points p;
    p.xyz_ = xyz;
    return p;
}
Points Points::ofVectors(const vector* v) {
    Points p;
    p.vec_ = v;
    return p;
}
Points Points::ofNodes(const tri_node* nodes) {
    Points p;
    p.node_ = nodes;
    return p;
}

vector Points::at(std::int64_t i) const {
    if (xyz_ != nullptr) {
        const Real* x = xyz_ + 3 * i;
        return vector(x[0], x[1], x[2]);
    }
    if (vec_ != nullptr) return vec_[i];
    return node_[i].getVector();
}

const void* Points::address(std::int64_t i) const {
    if (xyz_ != nullptr) return xyz_ + 3 * i;
    if (vec_ != nullptr) return vec_ + i;
    return node_ + i;
}

Points Points::from(std::int64_t first) const {
    Points p = *this;
    if (p.xyz_ != nullptr) p.xyz_ += 3 * first;
    if (p.vec_ != nullptr) p.vec_ += first;
    if (p.node_ != nullptr) p.node_ += first;
    return p;
}

// The keys are computed on the batch's threads (each depends on its point alone), then spread by
// their top 8 bits into 256 buckets (one counting pass) that the threads sort on the other bits.
// Both steps are stable, so the order is that of one stable sort of all the keys, the sort a
// single thread makes.
std::vector<std::int32_t> batchOrder(const State& st, std::int64_t n, const Points& points,
                                     int threads) {
    const Frame& f = st.frame;
    // Half a level-0 cell per step (a finer order buys nothing), at most 10 bits per axis, so
    // that a code fits in 30 bits.
    const int bits = std::min(10, f.bits + 1);
    const Real top = Real((1 << bits) - 1);
    const Real step = 2.0 / f.cell0;
    const Real inv[3] = {step, step, step};
    const std::size_t count = static_cast<std::size_t>(n);
    std::vector<std::uint32_t> key(count);
    forRanges(
        n, std::int64_t(1) << 16, threads,
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t i = begin; i < end; ++i) {
                const vector p = points.at(i);
                const Real q[3] = {p.getx(), p.gety(), p.getz()};
                key[i] = static_cast<std::uint32_t>(detail::mortonKey(q, f.lo, inv, top));
            }
        },
        nullptr);
    return detail::sortedOrder(key, 3 * bits, threads);
}

// The points of a batch go through in fixed ranges of its Morton order, each range on one thread,
// the first point of a range seeded afresh: the answers depend on the points alone, never on how
// many threads share the work.
void locateInOrder(const State& st, const Points& points, const std::int32_t* order, std::int64_t n,
                   const tri_batch_options& options, const RangeUse& use) {
    const WalkIndex& w = st.walkIndex();
    const Real cell0 = st.frame.cell0;
    const Real near2 = 4.0 * cell0 * cell0;
    forRanges(
        n, kBatchRange, options.threads,
        [&](std::int64_t begin, std::int64_t end) {
            std::vector<Found> found(static_cast<std::size_t>(end - begin));
            int previous = -1;
            // The triangle prepared last: the walk of the next point starts on it.
            Prepared cache;
            // The grid's seeds of the next kAhead points, one lookup step each per point, so
            // that a seed's records arrive in the cache before its walk; looked up only for a
            // point that lies a cell or more from the point before it (nearer, the walk mostly
            // starts on the answer before).
            const int kAhead = 5;
            SeedLookup ahead[kAhead];
            Vec3 before = {kInfinity, kInfinity, kInfinity};  // the point looked at last
            const auto lookAhead = [&](std::int64_t k) {
                for (SeedLookup& a : ahead)
                    if (!a.done()) a.step(w);
                if (k >= end) return;
                const vector p = points.at(order[k]);
                SeedLookup& a = ahead[k % kAhead];
                const Vec3 q = toVec3(p);
                if (norm2(q - before) <= cell0 * cell0)
                    a.skip();
                else
                    a.start(st, w, p);
                before = q;
            };
            for (std::int64_t k = begin; k < begin + kAhead - 1; ++k) lookAhead(k);
            for (std::int64_t k = begin; k < end; ++k) {
                // The points are read out of their order: fetch ahead to hide the latency.
                if (k + 8 < end) prefetch(points.address(order[k + 8]));
                lookAhead(k + kAhead - 1);
                SeedLookup& mine = ahead[k % kAhead];
                while (!mine.done()) mine.step(w);
                const vector p = points.at(order[k]);
                Found& out = found[k - begin];
                out = {-1, std::numeric_limits<Real>::quiet_NaN()};
                if (w.snap.nSnap == 0) {
                    out.tri = locateHit(st, p).tri;
                    continue;
                }
                if (!detail::isFinite(p)) continue;
                // The previous answer seeds the walk while it lies within two cells of the
                // point; after a jump of the curve the grid gives a nearer seed.
                int seed = -1;
                if (previous >= 0) {
                    Corners c;
                    w.snap.decode(previous, c);
                    if (norm2(toVec3(p) - c.v[0]) <= near2) seed = previous;
                }
                if (seed < 0) seed = mine.looked() ? mine.seed() : seedFor(st, w, p);
                Hit h = {-1, -1};
                if (seed >= 0) h = walk(st, w, seed, p, cache, nullptr);
                if (h.tri < 0) h = exactLocate(st, w, p);
                out.tri = h.tri;
                if (h.snap >= 0) previous = h.snap;
            }
            use(order, begin, end, found.data());
        },
        options.progress);
}

// Along the Morton curve the previous answer lies near the next point: its distance bounds the
// next search before any box is opened. The answers are exact, so the ranges only share out the
// work.
void nearestInOrder(const State& st, const Points& points, const std::int32_t* order,
                    std::int64_t n, Real maxDistance, const tri_batch_options& options,
                    const RangeUse& use) {
    forRanges(
        n, kBatchRange, options.threads,
        [&](std::int64_t begin, std::int64_t end) {
            std::vector<Found> found(static_cast<std::size_t>(end - begin));
            int previous = -1;
            for (std::int64_t k = begin; k < end; ++k) {
                if (k + 8 < end) prefetch(points.address(order[k + 8]));
                Found& out = found[k - begin];
                const Hit h =
                    nearestHit(st, previous, points.at(order[k]), maxDistance, out.distance);
                out.tri = h.tri;
                if (h.tri >= 0) previous = h.tri;
            }
            use(order, begin, end, found.data());
        },
        options.progress);
}

void locationsOf(const State& st, const Points& points, const std::int32_t* order,
                 std::int64_t begin, std::int64_t end, const Found* found, Real maxDistance,
                 const std::function<void(std::int64_t, const tri_location&)>& emit) {
    const std::int64_t n = end - begin;
    const tri_face* faces = st.source.face(0);
    const std::vector<std::int32_t>& corner = st.source.corners();
    const auto triAt = [&](std::int64_t k) { return k < n ? found[k].tri : -1; };
    for (std::int64_t k = 0; k < n; ++k) {
        if (faces != nullptr) {
            if (const int t = triAt(k + 9); t >= 0) prefetch(faces + t);
            if (const int t = triAt(k + 6); t >= 0)
                for (int i = 0; i < 3; ++i) prefetch(faces[t].getEdge(i));
            if (const int t = triAt(k + 3); t >= 0)
                for (int i = 0; i < 3; ++i) prefetch(faces[t].getNode(i));
        } else if (const int t = triAt(k + 6); t >= 0) {
            prefetch(&corner[3 * static_cast<std::size_t>(t)]);
        }
        const std::int64_t i = order[begin + k];
        tri_location loc;
        if (found[k].tri >= 0)
            loc = st.source.location(found[k].tri, points.at(i), found[k].distance);
        emit(i, loc.distance <= maxDistance ? loc : tri_location());
    }
}

void nearestEach(const State& st, std::int64_t n, const Points& points, Real maxDistance,
                 const tri_batch_options& options,
                 const std::function<void(std::int64_t, const tri_location&)>& use) {
    const std::int64_t block = std::int64_t(1) << 16;
    const std::vector<std::int32_t> order = batchOrder(st, n, points, options.threads);
    std::int64_t first = 0;
    tri_progress progress;
    if (options.progress)
        progress = [&](std::int64_t done, std::int64_t) { options.progress(first + done, n); };
    for (; first < n; first += block)
        nearestInOrder(
            st, points, order.data() + first, std::min(block, n - first), maxDistance,
            {options.threads, progress},
            [&](const std::int32_t* ord, std::int64_t b, std::int64_t e, const Found* found) {
                locationsOf(st, points, ord, b, e, found, maxDistance, use);
            });
}

bool Output::wantsLocation() const {
    return location != nullptr || arrays.point != nullptr || arrays.weight != nullptr ||
           arrays.distance != nullptr;
}

bool Output::wantsPoint() const {
    return location != nullptr || arrays.point != nullptr || arrays.weight != nullptr;
}

void Output::put(const State& st, std::int64_t i, const tri_location& loc) const {
    if (face != nullptr) face[i] = loc.found() ? st.source.face(loc.index) : nullptr;
    if (location != nullptr) location[i] = loc;
    if (arrays.triangle != nullptr) arrays.triangle[i] = loc.index;
    if (arrays.point != nullptr) {
        Real* x = arrays.point + 3 * i;
        x[0] = loc.point.getx(), x[1] = loc.point.gety(), x[2] = loc.point.getz();
    }
    if (arrays.weight != nullptr) std::copy(loc.weight, loc.weight + 3, arrays.weight + 3 * i);
    if (arrays.distance != nullptr) arrays.distance[i] = loc.distance;
}

void Output::putTriangle(const State& st, std::int64_t i, std::int32_t tri) const {
    if (face != nullptr) face[i] = tri >= 0 ? st.source.face(tri) : nullptr;
    if (arrays.triangle != nullptr) arrays.triangle[i] = tri;
}

void Output::putFound(const State& st, std::int64_t i, const Found& found) const {
    putTriangle(st, i, found.tri);
    if (arrays.distance != nullptr)
        arrays.distance[i] = found.tri >= 0 ? found.distance : kInfinity;
}

namespace {

// The batch calls over one part of at most kMaxPart points.
void locatePart(const State& st, std::int64_t n, const Points& points, const Output& out,
                const tri_batch_options& options) {
    const std::vector<std::int32_t> order = batchOrder(st, n, points, options.threads);
    locateInOrder(st, points, order.data(), n, options,
                  [&](const std::int32_t* ord, std::int64_t b, std::int64_t e, const Found* found) {
                      if (!out.wantsLocation()) {
                          for (std::int64_t k = b; k < e; ++k)
                              out.putTriangle(st, ord[k], found[k - b].tri);
                          return;
                      }
                      locationsOf(
                          st, points, ord, b, e, found, kInfinity,
                          [&](std::int64_t i, const tri_location& loc) { out.put(st, i, loc); });
                  });
}

void nearestPart(const State& st, std::int64_t n, const Points& points, const Output& out,
                 Real maxDistance, const tri_batch_options& options) {
    const std::vector<std::int32_t> order = batchOrder(st, n, points, options.threads);
    nearestInOrder(
        st, points, order.data(), n, maxDistance, options,
        [&](const std::int32_t* ord, std::int64_t b, std::int64_t e, const Found* found) {
            // A found triangle is finite and measured within maxDistance: without a point or
            // weights asked for, its answer is complete.
            if (!out.wantsPoint()) {
                for (std::int64_t k = b; k < e; ++k) out.putFound(st, ord[k], found[k - b]);
                return;
            }
            locationsOf(st, points, ord, b, e, found, maxDistance,
                        [&](std::int64_t i, const tri_location& loc) { out.put(st, i, loc); });
        });
}

// locatePart first, each point found given its location at once; with a wider tolerance the
// points it leaves get the nearest location, in one nearest batch over them. Progress then
// counts the points of the first pass as the first half of the work, those of the second as
// the rest.
void onSurfacePart(const State& st, std::int64_t n, const Points& points, const Output& out,
                   Real tolerance, const tri_batch_options& options) {
    const bool wide = tolerance > TOL_CHECKISINSIDE;
    tri_progress firstPass = options.progress, secondPass;
    if (options.progress && wide) {
        firstPass = [&](std::int64_t done, std::int64_t) { options.progress(done, 2 * n); };
        secondPass = [&](std::int64_t done, std::int64_t total) {
            options.progress(n + n * done / total, 2 * n);
        };
    }
    // Which triangle each point found: the caller's array when it asks for one.
    std::vector<std::int64_t> own;
    Output first = out;
    if (first.arrays.triangle == nullptr) {
        own.assign(static_cast<std::size_t>(n), -1);
        first.arrays.triangle = own.data();
    }
    locatePart(st, n, points, first, {options.threads, firstPass});
    if (!wide) return;
    std::vector<vector> missed;
    std::vector<std::int64_t> at;
    for (std::int64_t i = 0; i < n; ++i) {
        if (first.arrays.triangle[i] >= 0) continue;
        const vector p = points.at(i);
        if (!detail::isFinite(p)) continue;
        missed.push_back(p);
        at.push_back(i);
    }
    std::vector<tri_location> near(missed.size());
    Output nearOut;
    nearOut.location = near.data();
    if (!missed.empty())
        nearestPart(st, static_cast<std::int64_t>(missed.size()), Points::ofVectors(missed.data()),
                    nearOut, kInfinity, {options.threads, secondPass});
    else if (options.progress)
        options.progress(2 * n, 2 * n);
    for (std::size_t k = 0; k < missed.size(); ++k)
        if (near[k].found() && st.source.withinTolerance(near[k], tolerance))
            out.put(st, at[k], near[k]);
}

}  // namespace

void locateBatch(const State& st, std::int64_t n, const Points& points, const Output& out,
                 const tri_batch_options& options) {
    inParts(n, options, [&](std::int64_t first, std::int64_t m, const tri_batch_options& o) {
        locatePart(st, m, points.from(first), out.from(first), o);
    });
}

void nearestBatch(const State& st, std::int64_t n, const Points& points, const Output& out,
                  Real maxDistance, const tri_batch_options& options) {
    inParts(n, options, [&](std::int64_t first, std::int64_t m, const tri_batch_options& o) {
        nearestPart(st, m, points.from(first), out.from(first), maxDistance, o);
    });
}

void onSurfaceBatch(const State& st, std::int64_t n, const Points& points, const Output& out,
                    Real tolerance, const tri_batch_options& options) {
    inParts(n, options, [&](std::int64_t first, std::int64_t m, const tri_batch_options& o) {
        onSurfacePart(st, m, points.from(first), out.from(first), tolerance, o);
    });
}

Output Output::from(std::int64_t first) const {
    Output o = *this;
    if (o.face != nullptr) o.face += first;
    if (o.location != nullptr) o.location += first;
    if (o.arrays.triangle != nullptr) o.arrays.triangle += first;
    if (o.arrays.point != nullptr) o.arrays.point += 3 * first;
    if (o.arrays.weight != nullptr) o.arrays.weight += 3 * first;
    if (o.arrays.distance != nullptr) o.arrays.distance += first;
    return o;
}

}  // namespace locator
}  // namespace Ostrel
