// The transfer operator: the rows a transfer applies, built from one nearest location per
// point and compacted in the points' order, applied forward and transposed; lumped node areas.
#include "ostrel/trimesh_transfer_operator.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "ostrel/detail/geometry.h"
#include "ostrel/locator/batches.h"
#include "ostrel/transfer/along.h"
#include "ostrel/trimesh_face.h"
#include "ostrel/trimesh_mesh.h"
#include "ostrel/trimesh_node.h"
#include "ostrel/trimesh_transfer.h"

namespace Ostrel {

namespace {

using locator::Points;
using transfer::nearestWithin;
using transfer::searchOf;

// Gives an operator with no rows: nRow and nColumn stay 0 and rowStart is {0}, so the invariant of
// nRow + 1 offsets holds and apply and applyTransposed loop over nothing.
tri_transfer_operator refused(FieldSite site, int status) {
    tri_transfer_operator op;
    op.site = site;
    op.status = status;
    op.rowStart.assign(1, 0);
    return op;
}

// Row i written at entries [width * i, width * (i + 1)) by the batch's threads, then the rows
// moved down over the empty ones in one pass in row order (what became of each point: 0 a row,
// 1 far, 2 broken).
tri_transfer_operator build(const tri_locator& source, FieldSite site, std::int64_t n,
                            const Points& points, const transfer::Search& search) {
    const locator::State& st = locator::stateOf(source);
    // A nodal row holds the three corners of the located triangle, and a triangle row holds the
    // one triangle.
    const std::int64_t width = site == FieldSite::node ? 3 : 1;
    tri_transfer_operator op;
    op.site = site;
    op.nRow = n;
    op.nColumn = site == FieldSite::node ? st.source.nNode() : st.source.nTri();
    // Each point owns the slice [width * i, width * (i + 1)), so the threads of the batch write
    // without sharing entries. The slices are compacted after the search.
    op.column.assign(static_cast<std::size_t>(width * n), 0);
    op.value.assign(op.column.size(), 0);
    // state starts at 0 (a row) for every point. fellBack is passed to locateEach and then read
    // for every point below.
    std::vector<char> state(static_cast<std::size_t>(n), 0), fellBack;
    transfer::locateEach(
        source, n, points, search,
        [&](std::int64_t i, const tri_location& loc) {
            // A point with no location within the search is marked far, and its slice stays zero
            // and unused.
            if (!loc.found()) {
                state[i] = 1;
            } else if (width == 1) {
                op.column[i] = loc.index;
                op.value[i] = 1;
            } else if (loc.node[0] < 0 || loc.node[1] < 0 || loc.node[2] < 0) {
                state[i] = 2;
            } else {
                for (int c = 0; c < 3; ++c) {
                    op.column[3 * i + c] = loc.node[c];
                    op.value[3 * i + c] = loc.weight[c];
                }
            }
        },
        fellBack);
    op.rowStart.resize(static_cast<std::size_t>(n) + 1);
    std::int64_t at = 0;
    // Compaction is done in place. at is a multiple of width and never exceeds width * i, so entry
    // k of row i is read before any later write can reach it. Example with width 3 and the second
    // of three points far: row 2 moves from entries 6..8 to 3..5, and rowStart becomes {0, 3, 3,
    // 6}.
    for (std::int64_t i = 0; i < n; ++i) {
        op.rowStart[i] = at;
        // Only points that got a location are listed as fallen back, so fellBack and far stay
        // disjoint.
        if (fellBack[i] && state[i] != 1) op.fellBack.push_back(i);
        if (state[i] == 1) {
            op.far.push_back(i);
        } else if (state[i] == 2) {
            op.broken.push_back(i);
        } else {
            for (std::int64_t k = 0; k < width; ++k) {
                op.column[at + k] = op.column[width * i + k];
                op.value[at + k] = op.value[width * i + k];
            }
            at += width;
        }
    }
    // The last offset equals the number of entries kept, and the arrays are trimmed to it.
    op.rowStart[n] = at;
    op.column.resize(static_cast<std::size_t>(at));
    op.value.resize(static_cast<std::size_t>(at));
    op.column.shrink_to_fit();
    op.value.shrink_to_fit();
    // Broken points still leave the operator usable, with empty rows for them, but its status
    // reports them.
    if (!op.broken.empty()) op.status = ERR_INDEX;
    return op;
}

// A sum of many terms with its rounding error carried along (Neumaier), so that an integral over
// a large mesh is right to a few units in the last place whatever the order of its terms.
class CompensatedSum {
public:
    // Neumaier step: t may lose the low bits of the smaller addend. The lost part is recovered as
    // (larger - t) + smaller and kept in carry_. Example: 1e16 + 1 + 1 leaves sum_ at 1e16 and
    // carry_ at 2, so value() gives 1e16 + 2 exactly.
    void add(Real x) {
        const Real t = sum_ + x;
        carry_ += std::fabs(sum_) >= std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
        sum_ = t;
    }
    Real value() const { return sum_ + carry_; }

private:
    Real sum_ = 0, carry_ = 0;
};

// The area-weighted integral of component c of a field of n elements: sum_k area[k] *
// field[k * nComp + c] over the elements whose value is not TRANSFER_FILL (NaN).
Real integral(const Real* field, const Real* area, std::int64_t n, std::int64_t nComp,
              std::int64_t c) {
    CompensatedSum sum;
    for (std::int64_t k = 0; k < n; ++k) {
        const Real v = field[k * nComp + c];
        // Empty rows hold TRANSFER_FILL (NaN) after apply, so skipping NaN leaves them out of the
        // target integral.
        if (!std::isnan(v)) sum.add(area[k] * v);
    }
    return sum.value();
}

}  // namespace

int tri_transfer_operator::apply(const Real* field, std::int64_t nComp, Real* out) const {
    if (nComp < 1) return ERR_COUNT;
    // Null arrays are accepted only when nothing would be read or written: no rows for out, no
    // entries for field.
    if ((nRow > 0 && out == nullptr) || (!column.empty() && field == nullptr))
        return ERR_NULL_ARRAY;
    // A row's columns lie anywhere in the field: fetch the values of the rows ahead.
    const std::int64_t ahead = 8;
    for (std::int64_t i = 0; i < nRow; ++i) {
        // The bound keeps i + ahead + 1 within the nRow + 1 offsets of rowStart.
        if (i + ahead < nRow)
            for (std::int64_t k = rowStart[i + ahead]; k < rowStart[i + ahead + 1]; ++k)
                locator::prefetch(field + column[k] * nComp);
        Real* to = out + i * nComp;
        const std::int64_t b = rowStart[i], e = rowStart[i + 1];
        // An empty row (far or broken) gets TRANSFER_FILL in every component rather than 0.
        if (b == e) {
            std::fill(to, to + nComp, TRANSFER_FILL);
            continue;
        }
        // Each component's sum starts at the first product and adds the others in entry order,
        // as interpolateNodal adds them.
        const Real* first = field + column[b] * nComp;
        for (std::int64_t c = 0; c < nComp; ++c) to[c] = value[b] * first[c];
        for (std::int64_t k = b + 1; k < e; ++k) {
            const Real* from = field + column[k] * nComp;
            for (std::int64_t c = 0; c < nComp; ++c) to[c] += value[k] * from[c];
        }
    }
    return ERR_NONE;
}

int tri_transfer_operator::applyTransposed(const Real* g, std::int64_t nComp, Real* out) const {
    if (nComp < 1) return ERR_COUNT;
    if ((nColumn > 0 && out == nullptr) || (!column.empty() && g == nullptr)) return ERR_NULL_ARRAY;
    // The loop below only adds, so out is zeroed first. Columns that no row names stay 0.
    std::fill(out, out + nColumn * nComp, Real(0));
    const std::int64_t ahead = 8;  // as in apply, for the sums the rows ahead add to
    for (std::int64_t i = 0; i < nRow; ++i) {
        // Here the prefetched addresses are the output sums that the rows ahead will add to, since
        // the scatter writes to scattered columns.
        if (i + ahead < nRow)
            for (std::int64_t k = rowStart[i + ahead]; k < rowStart[i + ahead + 1]; ++k)
                locator::prefetch(out + column[k] * nComp);
        const Real* from = g + i * nComp;
        // Each entry of row i adds its weight times g's row i into its column, the transpose of
        // apply's gather.
        for (std::int64_t k = rowStart[i]; k < rowStart[i + 1]; ++k) {
            Real* to = out + column[k] * nComp;
            for (std::int64_t c = 0; c < nComp; ++c) to[c] += value[k] * from[c];
        }
    }
    return ERR_NONE;
}

int tri_transfer_operator::map(TransferConstraint constraint, const Real* in, std::int64_t nComp,
                               Real* out, const Real* columnArea, const Real* rowArea) const {
    // Conservative mapping returns before the area check, so it never reads columnArea or rowArea.
    if (constraint == TransferConstraint::conservative) return applyTransposed(in, nComp, out);
    // The areas are checked before apply so that nothing is written on this error. With nComp < 1,
    // the check falls through to apply's ERR_COUNT.
    if (constraint == TransferConstraint::scaledConsistent && nComp >= 1 &&
        ((nColumn > 0 && columnArea == nullptr) || (nRow > 0 && rowArea == nullptr)))
        return ERR_NULL_ARRAY;
    const int code = apply(in, nComp, out);
    if (code != ERR_NONE || constraint == TransferConstraint::consistent) return code;
    int result = ERR_NONE;
    for (std::int64_t c = 0; c < nComp; ++c) {
        const Real want = nColumn > 0 ? integral(in, columnArea, nColumn, nComp, c) : 0;
        const Real got = nRow > 0 ? integral(out, rowArea, nRow, nComp, c) : 0;
        // With both integrals 0, the component is left unscaled, as with a factor of 1.
        if (want == 0 && got == 0) continue;
        // A zero or non-finite target integral against a nonzero source integral cannot be
        // matched, so this component keeps apply's values and the error is reported after the
        // other components are done.
        if (got == 0 || !std::isfinite(got)) {
            result = ERR_VALUE;
            continue;
        }
        // Example: want 6 and got 4 give a factor of 1.5 for every row of this component. Empty
        // rows stay NaN.
        const Real factor = want / got;
        for (std::int64_t i = 0; i < nRow; ++i) out[i * nComp + c] *= factor;
    }
    return result;
}

tri_transfer_operator transferOperator(const tri_locator& source, FieldSite site, std::int64_t n,
                                       const Real* points, Real maxDistance,
                                       const tri_batch_options& options) {
    // Refused calls return an operator with no rows and the status set.
    if (n < 0 || n > MAX_COUNT) return refused(site, ERR_COUNT);
    if (n > 0 && points == nullptr) return refused(site, ERR_NULL_ARRAY);
    return build(source, site, n, Points::ofArray(points), nearestWithin(maxDistance, options));
}

tri_transfer_operator transferOperator(const tri_locator& source, FieldSite site,
                                       const tri_mesh& target, Real maxDistance,
                                       const tri_batch_options& options) {
    // A negative node count is taken as 0, and then no node pointer is taken.
    const std::int64_t n = target.getnNode() > 0 ? target.getnNode() : 0;
    return build(source, site, n, Points::ofNodes(n > 0 ? target.getNodePtr(0) : nullptr),
                 nearestWithin(maxDistance, options));
}

tri_transfer_operator transferOperator(const tri_locator& source, FieldSite site, std::int64_t n,
                                       const Real* points, const tri_transfer_options& options) {
    if (n < 0 || n > MAX_COUNT) return refused(site, ERR_COUNT);
    if (n > 0 && (points == nullptr ||
                  (options.along == TransferAlong::normal && options.normals == nullptr)))
        return refused(site, ERR_NULL_ARRAY);
    // A nonzero status from checkRays refuses the call before any search.
    if (const int status = transfer::checkRays(source, options.rays)) return refused(site, status);
    return build(source, site, n, Points::ofArray(points), searchOf(options, options.normals));
}

tri_transfer_operator transferOperator(const tri_locator& source, FieldSite site,
                                       const tri_mesh& target,
                                       const tri_transfer_options& options) {
    if (const int status = transfer::checkRays(source, options.rays)) return refused(site, status);
    const std::int64_t n = target.getnNode() > 0 ? target.getnNode() : 0;
    // own is declared here so that normals computed into it by normalsOf stay alive while build
    // runs.
    std::vector<Real> own;
    const Real* normals = options.along == TransferAlong::normal
                              ? transfer::normalsOf(target, options.normals, own)
                              : nullptr;
    return build(source, site, n, Points::ofNodes(n > 0 ? target.getNodePtr(0) : nullptr),
                 searchOf(options, normals));
}

std::vector<Real> lumpedNodeAreas(const tri_mesh& mesh) {
    const int nNode = mesh.getnNode() > 0 ? mesh.getnNode() : 0;
    std::vector<Real> area(static_cast<std::size_t>(nNode), 0.0);
    const tri_node* first = nNode > 0 ? mesh.getNodePtr(0) : nullptr;
    // std::less gives a total order over any pointers, so a corner pointer outside the node array
    // can be compared without an unspecified result.
    const std::less<const tri_node*> before;
    for (int t = 0; t < mesh.getnTri(); ++t) {
        const tri_face* f = mesh.getTriPtr(t);
        int k[3];
        bool ok = first != nullptr;
        for (int i = 0; i < 3 && ok; ++i) {
            const tri_node* c = f->getNode(i);
            // A corner counts only if it lies in [first, first + nNode). Its index is its offset
            // from the first node.
            ok = c != nullptr && !before(c, first) && before(c, first + nNode);
            k[i] = ok ? static_cast<int>(c - first) : -1;
        }
        if (!ok) continue;
        const detail::Vec3 a = detail::toVec3(first[k[0]].getVector());
        const detail::Vec3 b = detail::toVec3(first[k[1]].getVector());
        const detail::Vec3 c = detail::toVec3(first[k[2]].getVector());
        // Half the cross product's length is the triangle's area, and each corner takes a third.
        // Example: legs of 1 along x and y give area 0.5 and 1/6 per corner.
        const Real third = 0.5 * std::sqrt(detail::norm2(detail::cross(b - a, c - a))) / 3.0;
        // A corner named twice by one triangle receives two thirds.
        for (int i = 0; i < 3; ++i) area[k[i]] += third;
    }
    return area;
}

}  // namespace Ostrel
