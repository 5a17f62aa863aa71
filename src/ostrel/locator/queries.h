// Private to the locator (never installed): the queries of one point over a locator's state,
// the walk and exact cell search of locate (walk.cpp) and the nearest-triangle search
// (nearest.cpp). All read the state only and keep their own state in locals.
#ifndef OSTREL_LOCATOR_QUERIES_H
#define OSTREL_LOCATOR_QUERIES_H

#include "ostrel/locator/state.h"

namespace Ostrel {
namespace locator {

/// What the inside decision needs of one snapshot triangle alone: its corners, normal n, the
/// inward edge normals n x e_i, the squared edge lengths, the longest edge and an upper bound
/// of it without a root. `s` is the snapshot triangle (-1: nothing prepared yet).
struct Prepared {
    int s = -1;
    Vec3 a, b, c, n, m0, m1, m2;
    Real nn, l2[3], longest, l1;
    bool sliver;  // decided by the exact geometry: a sliver, or sides of extreme length
};

/// A triangle that contains `p` (Source::contains), by the walk from the grid's seed and the
/// exact search behind it; {-1, -1} when none does or p is not finite. Makes the walk's index
/// when the state has none yet (State::walkIndex).
Hit locateHit(const State& st, const vector& p);
/// The first triangle of p's level-0 cell in `w`, the walk's index of `st`, or -1 when the cell
/// is empty or p lies off the grid.
int seedFor(const State& st, const WalkIndex& w, const vector& p);
/// seedFor's answer for a point read ahead of its walk, found in steps that each fetch what the
/// next step reads (the hash slot, the cell, the seed's corners and its corners' positions): a
/// batch that starts a point's lookup a few points before its walk finds the records in the
/// cache. Usage: start(st, w, p), then step(w) until done(); seed() then equals
/// seedFor(st, w, p). A lookup never started (or reset by skip()) is done and has no seed
/// (looked() false).
class SeedLookup {
public:
    /// Begins the lookup of p's seed in `w`, the walk's index of `st`.
    void start(const State& st, const WalkIndex& w, const vector& p);
    /// Ends the lookup without a seed: for a point whose walk will likely not need one.
    void skip() {
        stage_ = DONE;
        looked_ = false;
    }
    /// True when seed() answers for the point started.
    bool looked() const { return looked_; }
    /// Takes the next step in `w`, the index the lookup started in; nothing once done.
    void step(const WalkIndex& w);
    /// True when seed() holds the answer.
    bool done() const { return stage_ == DONE; }
    /// The seed: the first triangle of p's level-0 cell, or -1. Valid once done().
    int seed() const { return seed_; }

private:
    enum Stage { SLOT, CELL, CORNERS, DONE };
    // The triangles of a cell whose records are fetched, from its first.
    static const int kCellFetch = 4;
    Stage stage_ = DONE;
    bool looked_ = false;
    int seed_ = -1;
    int last_ = -1;         // one past the last triangle of the cell fetched
    std::uint32_t at_ = 0;  // the hash slot probed first
    std::uint64_t key_ = 0;
};

/// Walks from snapshot triangle `start` of `w` toward p. `cache` holds the triangle prepared
/// last (its member s, -1 for none) and is reused when the walk starts on it; `last`, when not
/// null, receives the triangle where a walk without result stopped.
Hit walk(const State& st, const WalkIndex& w, int start, const vector& p, Prepared& cache,
         int* last);
/// None when the nearest tree finds no triangle that contains p (containingHit); else every
/// triangle of `w` that can contain p asked, the grid's cells first, then the odd triangles, the
/// first that does answering.
Hit exactLocate(const State& st, const WalkIndex& w, const vector& p);

/// Of the triangles that contain p (Source::contains), the one of least Source::distance, ties
/// to the lower index, the search bounded first by triangle `seed` when it contains p (-1:
/// none); {-1, -1} when none does or p is not finite. The answer's snapshot index is -1.
Hit containingHit(const State& st, int seed, const vector& p);
/// The nearest triangle by Source::distance within maxDistance, ties to the lower index, the
/// search bounded first by triangle `seed` (-1: none); {-1, -1} for none, for a point that is not
/// finite or a maxDistance below 0. `distance` gets the exact distance of the answer (NaN with
/// none). The answer's snapshot index is -1.
Hit nearestHit(const State& st, int seed, const vector& p, Real maxDistance, Real& distance);
/// The location (Source::location) of p on the nearest triangle within maxDistance, ties to
/// the lower index; none as for nearestHit. The corners come from the nearest tree's copy where
/// it holds the answer: the same values in the same order, so the same bits, from the geometry
/// the search just measured.
tri_location nearestLocation(const State& st, const vector& p, Real maxDistance);

}  // namespace locator
}  // namespace Ostrel

#endif
