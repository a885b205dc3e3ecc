// The overlap index: why its walks give exactly what the plain walk gives.
//
// Terms, as the code uses them.
//  take      The current box of a walk takes a later box when their ratio
//            is not below the threshold (NaN included): the later box's
//            prob becomes 0 and, merging, the current box grows to the
//            union. A box takes a set when it takes its members.
//  current   The box a walk compares with: the walked box's corners, grown
//            by every union so far. Its corners only move outward.
//  state     The current box's corners at one point of a walk; `version`
//            numbers the states, so a verdict of one state is not read in
//            the next.
//  twin      Grid boxes whose corners are the same bit for bit: every
//            comparison treats them alike.
//  set       The twins of one corner tuple; the grid holds sets, not boxes.
//            A set is decided once per state (its `verdict`).
//  level     A pair of size classes (width below 2^-X, height below 2^-Y);
//            a set sits in the one cell of its level holding its (x1, y1).
//  reach     The overlap along an axis that a take needs (threshold x the
//            current box's extent, less a margin), and the cells that can
//            hold the corner of a box overlapping that much.
//  named     Put forward by a source as the next box to compare: a member
//            made pending through its set, a box from the list of areas
//            that are the negation of the current one, a box of NaN area.
//            Every named box is decided by the exact ratio.
//  parked    A set named but not taken by the current state; it waits and
//            is decided again when the box grows where the set reaches
//            past it.
//  forgotten A set or level left for the rest of the walk, since no state
//            the walk can reach takes it; a box suppressed or walked that
//            leaves the index's lists for good.
//  list      The sets a state takes, kept by the state's corners (the
//            StateCache) for later walks that meet the same corners.
//  floor     The box before which no walk that reads a list starts: a list
//            leaves out the sets with no member after it.
//  work      What the walks spent: cells, sets and boxes looked at, lists
//            read (IndexedWalk::spent).
//
// Where it lives. The index's records and their build: yolo_overlap_grid.*;
// the tables by corners (twins, and the lists, StateCache):
// yolo_box_tables.*; one walk: IndexedWalk in yolo_indexed_walk.*, whose
// state is split by job in yolo_walk_state.h (CurrentBox: the current box
// and its area bounds, `small_`, `large_`, reach, never_taken,
// cell_never_taken; Verdicts: `version`, `verdict`; ParkedSets; NamedCells;
// PendingMembers: the members named and the sets' cursors; AreaCursors: the
// boxes named by negated or NaN area; ListUse: the lists and the floor;
// WorkCount: spent; LiveLists: what is forgotten); the walks one
// after another or side by side: yolo_overlap_index.cpp; the reference
// they match: walk_pairwise in yolo_pairwise_walk.cpp.
//
// Notation: u_f = 2^-24 and u_d = 2^-53, the unit roundoffs of float and
// double; fl() a rounding to nearest, which is monotone: x <= y gives
// fl(x) <= fl(y). A box's corners are floats; its computed width is
// w^ = fl(x2 - x1), its area A^ = fl(w^ h^) in float (the value the ratio
// and the index both use). The ratio of the current box a and a grid box
// b is r^ = fl(I / D^), with ow^ = fl(min(ax2, bx2) - max(ax1, bx1)) and
// oh^ alike, I = ow^ oh^ (exact in double: 24 + 24 bits), and
// D^ = fl(fl(A^ + B^) - I). Every operation rounds once, as written: the
// build contracts no multiply-add and evaluates floats in float.
//
// Where areas prune. Only while the current area is a normal number in
// [1e-30, 1], the threshold t is above 0 and every grid area is at least
// 1e-30 (CurrentBox::prunes, `tiny_areas`): then every area is a normal float, so
// each float operation errs by at most u_f relatively, and D^ > 0. Outside
// that, no rule below that rests on a rounding bound is applied, but for
// beyond_grid, bounded on its own.
//
// Lemma 1 (the ratio is at most the smaller area over the larger). The
// exact overlap is at most each width, so by monotone rounding
// ow^ <= w^ of either box; hence I <= w^ h^ <= A^ / (1 - u_f) for each box.
// Then D^ >= max(A^, B^) (1 - 1.01 u_f - 4 u_d) and
//   r^ <= min(A^, B^) / max(A^, B^) x (1 + 2.1 u_f + 6 u_d),
// a factor below 1 + 1.3e-7.
//
// Lemma 2 (a take needs overlap along each axis). From Lemma 1's steps,
// I / A^ <= (ow^ / aw^) / (1 - u_f) (as oh^ <= ah^), so r^ >= t gives
// ow^ >= t aw^ (1 - 2.1 u_f - 7 u_d), and the exact overlap
// ow >= ow^ / (1 + u_f) >= t aw^ (1 - 1.9e-7). Likewise in y.
//
// Lemma 3 (the box that spans both is the best). For any box G holding the
// current box c and a set s with extent, the exact ratio of G and s is at
// most area(s) / area(span(c, s)): with b, d the set's extents, i, j the
// overlaps (i <= b, j <= d), S_x, S_y the span's extents and
// p = S_x - b, q = S_y - d >= 0, G's extents are at least p + i and q + j,
// and i j (p + b)(q + d) <= b d ((p + i)(q + j) + b d - i j) term by term.
// The computed ratio exceeds the exact one of the same float corners by at
// most a factor 1 + 7e-7 (the areas' float roundings and cancellation in
// D^, which Lemma 1 bounds).
//
// The margins.
//  1e-3 in `small_`, `large_` (too_small, too_large): a grid area
//    B^ <= t A^ 0.999 (computed in double: at most 3 u_d off) gives, by
//    Lemma 1, r^ <= t 0.999 (1 + 1.3e-7) < t; a B^ >= A^ / (t 0.999) the
//    same. Needed: about 1.3e-7; the margin holds with a factor of 7,000.
//  1e-3 in beyond_grid, which applies whether or not areas prune: every
//    grid box has w^, h^ <= 1, so I <= 1, and A^ t 0.999 >= 1. An area
//    rounded below the normal range errs by at most 2^-150, so
//    I <= min(A^, B^) + 2^-150 and D^ >= max(A^, B^) - 2^-150 - 3 u_d D^.
//    With A^ normal this gives D^ >= A^ (1 - 2^-24 - 4 u_d) (Lemma 1 when
//    B^ is normal too), so r^ <= (1 + 1.3e-7) / A^ < t. With A^ below the
//    normal range, beyond_grid needs t > 8e37, while every ratio is then
//    below 3 (A^ is a positive multiple of 2^-149). A^ = 0 is never
//    beyond; a NaN A^ is, but then every later box is taken in turn and
//    the grid is not read.
//  1e-3 in never_taken, cell_never_taken: B^ < t 0.999 spanned, where
//    spanned is the span's area in double (3 u_d off) and B^ is within
//    3 u_f of the exact area; Lemma 3 then gives r^ < t 0.999 (1 + 9e-7)
//    for every box the current box can grow into. The cell form bounds
//    each set's span from below by the current box widened to the cell's
//    reach (`cell_reach`: the largest x1 and y1, smallest x2 and y2 of its
//    sets), which is exact; its (1 - 1e-9) covers the double sums and
//    product (about 11 u_d) on its own, and is not needed beside the 1e-3.
//    Lemma 3 holds for every state the walk reaches: they all hold c.
//  2e-3 in `reach`: reach = fl(fl(t 0.998) aw^) <= t aw^ 0.998 (1 + 3 u_d),
//    below the overlap Lemma 2 requires of any take (the factor needed is
//    1 - 1.9e-7). So a taken box has bx1 <= ax2 - reach and
//    bx2 >= ax1 + reach (exactly, on the float corners), and, its width
//    being below 2^-X (fl(w) < 2^-X gives w < 2^-X, as 2^-X is a float),
//    bx1 > ax1 + reach - 2^-X.
//  1e-9 in reach_cells: the cell of a corner is floor(x1 side) exactly
//    (side is a power of two, at most 2^9). The cell bound
//    fl(fl(lo + reach) side) - 1e-9 errs by at most 2 u_d |lo + reach| side
//    plus u_d of the result: below 1e-9 while |lo + reach| < 8,000; beyond
//    that either the bound falls below the grid (every cell from 0) or no
//    grid box (x2 <= 1) can overlap that much. With `widen` at least 2^-X
//    in cells, floor(bx1 side) >= floor(from) - widen; the last cell,
//    from hi - reach + 1e-9, alike. So a taken box's cell is among those
//    named.
//  1e-30: not a rounding margin; it keeps areas normal, so that the
//    relative bounds above hold (the smallest normal float is 1.2e-38).
// Every margin prunes only boxes whose computed ratio is below t; none is
// close to its need, and none enters a comparison: each box a source names
// is decided by the exact ratio of the plain walk.
//
// The rules that need no margin (exact on the floats).
//  - A box too small stays too small: the current corners move outward, so
//    by monotone rounding w^, h^, A^ and `small_` never fall.
//  - A parked set whose overlap bounds did not move as the box grew
//    (still_not_taken), or that lies inside the box (inside), keeps the same
//    I bit for bit while A^, hence D^, only grows: r^ cannot rise.
//  - Twins have the same bits, so the same areas and ratios; a verdict holds
//    for the state it was made in.
//  - Once the current box holds the bounds of every later box
//    (`bounds_from`, NaN corners ignored as the union ignores them), no
//    union moves it: the rest is a drop over alive boxes, in any order.
//  - Boxes not alive, when nothing merges, or held by a current box that
//    took already, change nothing when taken (changes_nothing).
//  - A walk that has spent more than one step per later box plus
//    `kWorkSlack` compares the rest box by box, as written.
//  - A list holds every set with a member after its floor that the state
//    takes, found through the same reach and bounds; a reader starts at or
//    after the floor, so it names the same members.
//
// Walks side by side. A walk's course (its states, what it takes, whether
// it took any) depends on the corners alone: the alive flags it reads only
// let it skip boxes whose taking changes nothing, or leave out of its list
// boxes already taken, and a flag only ever goes from alive to taken. So
// the walks of the next alive boxes run at once, each listing what it takes,
// and are applied in walk order; a walk whose box an earlier walk took is
// dropped, as that box is no survivor (such a walk stops as soon as it
// sees its box taken; what it did is never applied). The floor a walk stores lists for is
// the box of the oldest walk not applied, at or before every walk still to
// read them. Which lists are stored there depends on the threads; that
// changes the work spent, never the course.
//
// The work bound. One walk after another, the work spent is a function of
// the boxes alone (the lists, scratch and forgotten entries evolve the same
// on every run), so the first alive box not walked once the work exceeds
// `work_within` (kMergingWork for the merging walk) is the same on every
// run and machine. The boxes before it are then walked again alone, without
// a bound, which gives the exact suppression of those highest-prob boxes.
// Only unbounded walks run side by side, as their work depends on timing.
// The plain walk (walk_pairwise, yolo_pairwise_walk.cpp), for the lists the
// index cannot hold, counts comparisons (n - 1 - i for box i) and cuts the
// same way; lists below Indexing::indexed_from are walked without a bound,
// as they cost at most a few ten thousand comparisons. A single walk
// through the index spends at most its later boxes plus kWorkSlack steps
// before it compares box by box, so a cut comes at most one walk late.

// The exact overlap index behind the suppressions: it finds, for each box
// still alive, the later boxes it may take, so that a frame of many
// candidates is not compared pair by pair.
#pragma once

#include <cstdint>
#include <vector>

#include "yolo_box.h"
#include "yolo_nms.h"

namespace kestrom {
namespace ai {
namespace yolo {

// The walk over `boxes` (already sorted) that compares each alive box with
// every later box it may take, and gives exactly what comparing it with
// every later box gives: zeroes the probs of the boxes taken and appends the
// boxes kept, in walk order, to `survivors`. `merge` grows each kept box to
// the union of the boxes it takes; `indexing` sets the grid and from how many
// boxes the walks run on several threads. False, with nothing changed, when
// the index cannot hold the boxes (a box with extent outside the unit square,
// or more boxes than it can number).
//
// With `work_within` not UINT64_MAX, the walks run one after another and
// the next alive box is not walked once they have spent more than that
// (IndexedWalk::spent): `stopped_at` receives that box (the number of boxes
// when every box was walked); the boxes and survivors are then those of a
// walk cut short, of no use as they stand.
bool walk_indexed(std::vector<Candidate>& boxes, double threshold, bool merge,
                  const Indexing& indexing, uint64_t work_within, std::vector<Survivor>& survivors,
                  uint32_t* stopped_at);

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
