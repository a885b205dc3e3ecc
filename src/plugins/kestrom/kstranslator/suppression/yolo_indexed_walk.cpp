// Why the index can stand in for the pairwise walk. A later box is taken when
// its ratio with the current box is not below the threshold (NaN included).
//  - Without positive overlap in both directions the ratio is
//    0 / (area a + area b): below any positive threshold unless area b is
//    -area a or either area is NaN. Such boxes are found through a list
//    sorted by area and a list of NaN areas; while the current box's own
//    area is NaN, every later box is taken in turn.
//  - With positive overlap both boxes lie in the unit square with positive
//    extent; they are found through a grid.
//  - The ratio is at most the smaller area over the larger, so a grid box
//    whose area is far from the current box's cannot be taken: such boxes,
//    and cells and levels holding only such boxes, are passed over. The
//    current box only grows, so a box too small stays too small; boxes too
//    large are looked at again whenever the box grows.
//  - Grid boxes of the same corners, bit for bit, get the same ratio: the
//    grid holds sets of such twins, a set is decided once per state of the
//    current box, and a set not taken waits for the box to change.
//  - Of all boxes that hold the current one, the one spanning it and a set
//    has the highest ratio with the set: when even that is below the
//    threshold, no growth can take the set, and it is forgotten for the
//    walk. A waiting set is decided again only when the box grew where the
//    set reaches past it; otherwise their intersection is unchanged and the
//    ratio can only have fallen.
//  - Which grid sets a box takes depends on its corners alone. The twins
//    a walk leaves alive are walked later from the same box and mostly
//    grow alike, so the list of sets each such walk's boxes take is kept,
//    by corners, and a walk that meets a box again names only those.
//  - Once the current box holds every later box, no union changes it: the
//    rest is a drop over the boxes still alive, in any order, and boxes
//    suppressed or walked leave the index for good.
//  - A walk that has spent through the index more steps than there are
//    later boxes goes on comparing box by box, as written: no walk costs
//    much more than the plain one.
// Every box a source names is still decided by the exact ratio. The
// rounding bound of each margin, and the terms, are derived at the top of
// yolo_overlap_index.h.

#include "yolo_indexed_walk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "yolo_box_tables.h"
#include "yolo_walk_state.h"

namespace kestrom {
namespace ai {
namespace yolo {

namespace {

bool same_box(const Box& a, const Box& b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// True when comparing `other` with the current box can change nothing: it
// is already suppressed, and either nothing merges, or the current box has
// taken a box already and holds `other` (so neither its id nor its corners
// would change).
bool changes_nothing(bool alive, const Box& other, const Box& cur, bool merge, bool took) {
  if (alive) return false;
  if (!merge) return true;
  return took && cur.x1 <= other.x1 && cur.y1 <= other.y1 && other.x2 <= cur.x2 &&
         other.y2 <= cur.y2;
}

}  // namespace

// What IndexedWalk does.
class IndexedWalk::Walker {
 public:
  Walker(const OverlapIndex& index, double threshold, uint32_t n, StateCache& cache,
         AliveFlags& alive)
      : index_(index),
        alive_(alive),
        current_(threshold, index.tiny_areas),
        pending_(index, n),
        verdicts_(index.sets.size()),
        side_(index),
        lists_(cache),
        live_(index) {}

  // Walks box `i` of `boxes`; returns whether it took any box. Leaves
  // `pending_` empty.
  bool run(std::vector<Candidate>& boxes, uint32_t i, bool merge, Box& cur) {
    const uint32_t n = static_cast<uint32_t>(boxes.size());
    pending_.begin_walk(i);
    cells_.reset(index_.used_levels);
    walked_ = i;
    verdicts_.next_version();
    parked_.clear();
    cur = box_of(boxes[i]);
    current_.set(cur, index_.area[i]);
    if (!merge) {
      drop_fixed(boxes, cur, i);
      work_.settle();
      return false;
    }
    lists_.begin_walk();
    // Only a box with twins still to come is walked again from the same
    // start, so only such walks keep lists.
    const int32_t own = index_.set_of[i];
    lists_.set_on(own >= 0 && index_.sets[own].last > i && recall(i));
    if (!lists_.on()) cover(cur, i);
    seek_area(i);
    side_.point_nan(i);
    bool took = false;
    uint32_t last = i;
    work_.settle();
    const size_t budget = size_t{n - i} + kWorkSlack;
    for (;;) {
      // Beside other walks, an earlier one may take this box meanwhile:
      // its walk is then of no use.
      if (taken_ != nullptr && !alive_[i]) break;
      if (work_.step() > budget) {
        scan_rest(boxes, last, merge, took, cur);
        break;
      }
      bool named_by_set = false;
      uint32_t j = current_.take_every() ? last + 1 : next_named(last, &named_by_set);
      if (j >= n) break;
      last = j;
      pending_.erase(j);
      // A grid box met through the list of its area is decided alone: its
      // set was not named (a box's list holds only the sets in its reach).
      const int32_t set = named_by_set ? index_.set_of[j] : -1;
      Box other;
      if (set >= 0) {
        // Named through its set: the set's verdict holds for each of its
        // members until the current box changes; a set not taken waits.
        // Named while the box was smaller, it may be too small for good.
        const SetRec& rec = index_.sets[set];
        if (lists_.on()) {
          // The box's list names every set it takes.
          if (!verdicts_.taken_now(set)) continue;
        } else {
          if (current_.too_small(rec.area)) continue;
          if (!set_taken_by(rec)) {
            if (!current_.never_taken(rec.box, rec.area)) parked_.park(rec);
            continue;
          }
        }
        pending_.advance(set);
        other = rec.box;
      } else {
        // A box named through the negation of the current box's area has
        // no extent and can be taken without overlap (0 / 0): the bound by
        // area does not hold for it.
        if (index_.area[j] != -current_.area() && current_.too_small(index_.area[j])) continue;
        other = box_of(boxes[j]);
        if (!current_.takes(other, index_.area[j])) continue;
      }
      if (changes_nothing(alive_[j], other, cur, merge, took)) continue;
      suppress(boxes, j);
      took = true;
      Box grown = union_of(cur, other);
      if (!same_box(grown, cur)) {
        const Box before = cur;
        cur = grown;
        current_.set(cur, area_of(cur));
        verdicts_.next_version();
        if (holds(cur, index_.bounds_from[j + 1])) {
          // No later box can change it any more: what remains is dropping.
          drop_fixed(boxes, cur, j);
          break;
        }
        if (lists_.on() && !recall(j)) {
          // From here on the walk names cells as if it began at this box:
          // none was named and no set waits yet.
          lists_.set_on(false);
          cover(cur, j);
        } else if (!lists_.on()) {
          // Sets wait only while later boxes are not all taken in turn (a
          // NaN area, which has no extent, or a threshold not above 0).
          unpark(j, before);
          cover(cur, j);
        }
        seek_area(j);
      }
    }
    // What was named and not reached, or named while every later box was
    // being taken, is left over.
    pending_.clear();
    work_.settle();
    return took;
  }

  // Sets with a member after `floor` are the ones the lists keep.
  void set_floor(uint32_t floor) { lists_.set_floor(floor); }

  // The rest of the walk as written: every box after `last` in turn. A walk
  // whose boxes the index names no faster than that (a box growing through
  // a dense run, deciding again every set waiting ahead of it) costs at
  // most twice a plain comparison with every later box.
  void scan_rest(std::vector<Candidate>& boxes, uint32_t last, bool merge, bool& took, Box& cur) {
    const uint32_t n = static_cast<uint32_t>(boxes.size());
    for (uint32_t j = last + 1; j < n; ++j) {
      if (taken_ != nullptr && !alive_[walked_]) return;
      work_.count_box();
      const Box other = box_of(boxes[j]);
      if (!current_.takes(other, index_.area[j])) continue;
      if (changes_nothing(alive_[j], other, cur, merge, took)) continue;
      suppress(boxes, j);
      took = true;
      const Box grown = union_of(cur, other);
      if (same_box(grown, cur)) continue;
      cur = grown;
      current_.set(cur, area_of(cur));
      if (holds(cur, index_.bounds_from[j + 1])) {
        drop_fixed(boxes, cur, j);
        return;
      }
    }
  }

  // Walks that run beside others leave the probs as they are and list the
  // boxes they take instead (nullptr: zero them).
  void record_into(std::vector<uint32_t>* taken) { taken_ = taken; }

  uint64_t spent() const { return work_.spent(); }

 private:
  void suppress(std::vector<Candidate>& boxes, uint32_t j) {
    if (taken_ != nullptr) {
      taken_->push_back(j);
    } else {
      boxes[j].prob = 0;
      alive_.clear(j);
    }
  }

  // The sets the current box takes, from the cache or found whole, each
  // with its next member after `after` made pending and its verdict set.
  // False when the box is new and the walk has found enough lists whole, or
  // the cache is full.
  bool recall(uint32_t after) {
    StateCache::List list;
    if (!lists_.find(current_.box(), &list)) {
      if (!lists_.may_find_whole()) return false;
      work_.add_steps(list_taken(lists_.scratch()));
      list = lists_.store(current_.box());
    }
    work_.add_steps(list.size);
    for (uint32_t k = 0; k < list.size; ++k) {
      const uint32_t set = list.sets[k];
      verdicts_.mark_taken(set);
      pending_.name_next(set, after);
    }
    return true;
  }

  // Every grid set with a member after the floor that the current box
  // takes, by the same reach and bounds as the walk names cells with;
  // returns the cells and sets looked at.
  size_t list_taken(std::vector<uint32_t>& out) const {
    out.clear();
    size_t looked = 0;
    looked += for_each_run_in_reach([&](const EntryRange& run, bool) {
      looked += run.to - run.from;
      const SetRec* r = run.list->data() + run.from;
      const SetRec* end = run.list->data() + run.to;
      for (; r < end; ++r) {
        if (r->last <= lists_.floor() || current_.never_taken(r->box, r->area)) continue;
        if (current_.takes(r->box, r->area)) out.push_back(r->id);
      }
    });
    return looked;
  }

  // Calls visit(run, whole) for each run of grid sets that may hold a set
  // the current box takes, by its reach along each axis and the bounds on
  // areas: per level, the level's sets in the area window when the reach
  // spans more cells than the level has sets (whole), else each cell's.
  // Returns the cells looked at.
  template <typename Visit>
  size_t for_each_run_in_reach(Visit&& visit) const {
    if (!has_extent(current_.box()) || current_.beyond_grid()) return 0;
    const ClassReach reach = class_reach(current_.box());
    size_t looked = 0;
    for (int level : index_.used_levels) {
      const AreaRange& range = index_.level_area[level];
      if (current_.too_small(range) || current_.too_large(range)) continue;
      LevelReach r;
      if (!level_reach(reach, level, &r)) continue;
      if (r.whole) {
        visit(area_window({&index_.level_sets, index_.cell_start[r.first_cell],
                           index_.cell_start[r.end_cell]}),
              true);
        continue;
      }
      for (int y = r.y0; y <= r.y1; ++y) {
        for (int x = r.x0; x <= r.x1; ++x) {
          const int cell = r.first_cell + y * r.side_x + x;
          ++looked;
          if (index_.cell_start[cell] == index_.cell_start[cell + 1]) continue;
          if (current_.too_small(index_.cell_area[cell]) || cell_never_taken(cell)) continue;
          visit(area_window(
                    {&index_.cell_sets, index_.cell_start[cell], index_.cell_start[cell + 1]}),
                false);
        }
      }
    }
    return looked;
  }

  // The boxes whose area is the negation of the current box's, as a range
  // of `by_area` (-0 and +0 compare equal, so both are found for a zero).
  std::pair<size_t, size_t> negated_area_range() const {
    const auto& list = index_.by_area;
    const float key = -current_.area();
    auto lo =
        std::lower_bound(list.begin(), list.end(), key,
                         [](const std::pair<float, uint32_t>& e, float k) { return e.first < k; });
    auto hi =
        std::upper_bound(lo, list.end(), key,
                         [](float k, const std::pair<float, uint32_t>& e) { return k < e.first; });
    return {static_cast<size_t>(lo - list.begin()), static_cast<size_t>(hi - list.begin())};
  }

  // A named set: its next member waits in `pending_` while the current box
  // takes the set, else the set waits for the box to change.
  // Sets whose members all lie behind the walk cannot change it.
  void consider(const SetRec& set, uint32_t after) {
    if (set.last <= after || current_.too_small(set.area)) return;
    if (current_.too_large(set.area)) {
      parked_.park(set);
      return;
    }
    if (current_.never_taken(set.box, set.area)) return;
    if (set_taken_by(set)) {
      pending_.name_next(set.id, after);
    } else {
      parked_.park(set);
    }
  }

  // Whether growing the current box from `before` to `cur_` leaves a set not
  // taken by `before` still not taken: when no bound of their overlap moved
  // (the set does not reach past `before` where it grew), the intersection is
  // the same and the box's area only grew, so the ratio cannot rise.
  static bool still_not_taken(const Box& s, const Box& before, const Box& after) {
    return !(s.x1 < before.x1 && after.x1 < before.x1) &&
           !(s.y1 < before.y1 && after.y1 < before.y1) &&
           !(s.x2 > before.x2 && after.x2 > before.x2) &&
           !(s.y2 > before.y2 && after.y2 > before.y2);
  }

  // A set inside the current box keeps its intersection while the box grows:
  // not taken now, it is never taken in this walk.
  static bool inside(const Box& s, const Box& cur) {
    return cur.x1 <= s.x1 && cur.y1 <= s.y1 && s.x2 <= cur.x2 && s.y2 <= cur.y2;
  }

  // The box changed at `after` from `before`: the waiting sets it now takes
  // go on. Only sets with extent in the unit square wait, and a box that
  // prunes by area has positive finite area, so every ratio here is a plain
  // number and the bounds above hold.
  void unpark(uint32_t after, const Box& before) {
    work_.add_steps(parked_.size());
    const bool sound = current_.prunes() && has_extent(before);
    const Box& cur = current_.box();
    parked_.retain([&](const SetRec& p) {
      if (p.last <= after || current_.too_small(p.area)) return false;
      if (current_.too_large(p.area) || (sound && still_not_taken(p.box, before, cur))) {
        return true;
      }
      if (current_.never_taken(p.box, p.area)) return false;
      if (set_taken_by(p)) {
        pending_.name_next(p.id, after);
        return false;
      }
      return !(sound && inside(p.box, cur));
    });
  }

  // The current state's verdict on a set, decided by the exact ratio once
  // per state.
  bool set_taken_by(const SetRec& set) {
    return verdicts_.decide(set.id, [&] { return current_.takes(set.box, set.area); });
  }

  bool cell_never_taken(int cell) const {
    return current_.cell_never_taken(index_.cell_area[cell], index_.cell_reach[cell]);
  }

  // Whether the union of `cur` with a box inside `bounds` is `cur` itself.
  static bool holds(const Box& cur, const Box& bounds) {
    return !(bounds.x1 < cur.x1) && !(bounds.y1 < cur.y1) && !(bounds.x2 > cur.x2) &&
           !(bounds.y2 > cur.y2);
  }

  // The rest of a walk whose current box no longer changes: every alive box
  // after `after` that it takes loses its prob, in any order, since no
  // comparison depends on another. Boxes already suppressed, or walked
  // themselves, are forgotten by the index for good.
  void drop_fixed(std::vector<Candidate>& boxes, const Box& cur, uint32_t after) {
    auto gone = [this](uint32_t j) { return j <= walked_ || !alive_[j]; };
    auto visit = [&](uint32_t j) {
      work_.count_box();
      if (j <= after) return;
      if (current_.takes(box_of(boxes[j]), index_.area[j])) {
        suppress(boxes, j);
      }
    };
    // A set is gone when all its members are.
    auto set_gone = [&](uint32_t set) {
      return live_.members.first(index_.set_start[set], index_.set_start[set + 1], gone) >=
             index_.set_start[set + 1];
    };
    auto visit_set = [&](uint32_t set) {
      work_.count_box();
      const SetRec& rec = index_.sets[set];
      if (!current_.takes(rec.box, rec.area)) return;
      const uint32_t end = index_.set_start[set + 1];
      uint32_t from = live_.members.first(index_.set_start[set], end, gone);
      if (from < end && index_.members[from] <= after) {
        const auto begin = index_.members.begin();
        from = static_cast<uint32_t>(std::upper_bound(begin + from, begin + end, after) - begin);
      }
      live_.members.for_each(from, end, gone, [&](uint32_t j) {
        work_.count_box();
        suppress(boxes, j);
      });
    };
    const uint32_t n = static_cast<uint32_t>(boxes.size());
    if (current_.take_every()) {
      live_.all.for_each(after + 1, n, gone, visit);
      return;
    }
    // Boxes whose area is the negation of the current box's, and NaN areas.
    const std::pair<size_t, size_t> negated = negated_area_range();
    live_.by_area.for_each(static_cast<uint32_t>(negated.first),
                           static_cast<uint32_t>(negated.second), gone, visit);
    live_.nan.for_each(0, static_cast<uint32_t>(index_.nan_area.size()), gone, visit);
    // Grid sets in reach, within the areas it can take.
    for_each_run_in_reach([&](const EntryRange& run, bool whole) {
      (whole ? live_.by_level : live_.entries).for_each(run.from, run.to, set_gone, visit_set);
    });
  }

  // The smallest index after `last` that a source names, or UINT32_MAX;
  // `by_set` tells whether it is a member made pending through its set.
  uint32_t next_named(uint32_t last, bool* by_set) {
    const uint32_t member = pending_.first_from(last + 1);
    const uint32_t j = side_.first_after(last, member);
    *by_set = j == member;
    return j;
  }

  // Names the boxes after `after` in the cells of `cur`'s reach not visited
  // yet in this walk. A box can only be taken when it overlaps `cur` in x by
  // at least threshold x the width of `cur` (likewise in y), so its (x1, y1)
  // corner lies in a strip narrower than `cur`; the reach is recomputed
  // whenever `cur` grows, and a box outside it could not be taken while
  // `cur` was what it is. A level whose reach has more cells than the level
  // has boxes is named whole.
  void cover(const Box& cur, uint32_t after) {
    if (!has_extent(cur) || current_.beyond_grid()) return;
    const ClassReach reach = class_reach(cur);
    // Levels named whole or too small for good leave the walk's list.
    std::vector<int>& open_levels = cells_.open_levels();
    size_t open = 0;
    for (const int level : open_levels) {
      const AreaRange& range = index_.level_area[level];
      if (current_.too_small(range)) continue;
      open_levels[open++] = level;
      if (current_.too_large(range)) continue;  // tried again when the box grows
      LevelReach r;
      if (!level_reach(reach, level, &r)) continue;
      if (!cells_.touched(level) && r.whole) {
        name_range(
            {&index_.level_sets, index_.cell_start[r.first_cell], index_.cell_start[r.end_cell]},
            after);
        --open;
        continue;
      }
      cells_.name_new(level, r, [&](int cell) { visit_cell(cell, after); });
    }
    open_levels.resize(open);
  }

  // The cells in reach along each axis, per size class: a level's reach is
  // that of its width class in x and its height class in y.
  struct AxisReach {
    int first, last;
    bool any;
  };
  struct ClassReach {
    AxisReach x[kClasses], y[kClasses];
  };
  ClassReach class_reach(const Box& cur) const {
    const GridShape& grid = index_.grid;
    const double reach_x = current_.reach(cur.x1, cur.x2);
    const double reach_y = current_.reach(cur.y1, cur.y2);
    ClassReach r;
    for (int c = 0; c < grid.classes; ++c) {
      // Level (c, c) has the side and widening of class c on both axes.
      const int level = c * grid.classes + c;
      AxisReach& x = r.x[c];
      AxisReach& y = r.y[c];
      x.any = reach_cells(cur.x1, cur.x2, reach_x, grid.side_x(level), grid.widen_x(level), x.first,
                          x.last);
      y.any = reach_cells(cur.y1, cur.y2, reach_y, grid.side_y(level), grid.widen_y(level), y.first,
                          y.last);
    }
    return r;
  }

  bool level_reach(const ClassReach& reach, int level, LevelReach* r) const {
    const GridShape& grid = index_.grid;
    const AxisReach& x = reach.x[level / grid.classes];
    const AxisReach& y = reach.y[level % grid.classes];
    if (!x.any || !y.any) return false;
    r->side_x = grid.side_x(level);
    r->x0 = x.first;
    r->x1 = x.last;
    r->y0 = y.first;
    r->y1 = y.last;
    r->first_cell = grid.offset(level);
    r->end_cell = grid.offset(level + 1);
    const uint32_t level_boxes = index_.cell_start[r->end_cell] - index_.cell_start[r->first_cell];
    r->whole = int64_t{r->x1 - r->x0 + 1} * (r->y1 - r->y0 + 1) > int64_t{level_boxes};
    return true;
  }

  // The cells along one axis that can hold the corner of a box `cur` may
  // take: above lo + reach - 2^-X (`widen` cells), at most hi - reach. False
  // when there are none.
  static bool reach_cells(float lo, float hi, double reach, int side, int widen, int& first,
                          int& last) {
    // Clamped to the grid before conversion: a box grown over an infinite
    // corner reaches past it (NaN reaches nothing). The 1e-9 is far above
    // the rounding of the bounds in cells (under 1e-9 while lo + reach and
    // hi - reach lie within 8,000 of 0; beyond, no cell bound matters).
    auto cell_of = [side](double v) {
      if (!(v >= -1)) return -1;
      if (!(v <= side)) return side;
      return static_cast<int>(std::floor(v));
    };
    const double from = (static_cast<double>(lo) + reach) * side - 1e-9;
    const double to = (static_cast<double>(hi) - reach) * side + 1e-9;
    if (std::isnan(from) || std::isnan(to)) return false;
    first = std::max(0, cell_of(from) - widen);
    last = std::min(side - 1, cell_of(to));
    return first <= last;
  }

  // A run of grid sets ordered by area: one cell's, or one level's, as
  // positions in `cell_sets` or `level_sets` (the same positions as in
  // `entries` or `by_level`).
  struct EntryRange {
    const std::vector<SetRec>* list;
    uint32_t from, to;
  };

  void visit_cell(int cell, uint32_t after) {
    work_.step();
    if (index_.cell_start[cell] == index_.cell_start[cell + 1]) return;
    if (current_.too_small(index_.cell_area[cell]) || cell_never_taken(cell)) return;
    name_range({&index_.cell_sets, index_.cell_start[cell], index_.cell_start[cell + 1]}, after);
  }

  // The part of `run` whose areas are neither too small (at most `small_`)
  // nor too large (at least `large_`).
  EntryRange area_window(EntryRange run) const {
    if (!current_.prunes()) return run;
    const SetRec* begin = run.list->data();
    const SetRec* lo = first_not_too_small(run);
    const SetRec* hi = std::lower_bound(lo, begin + run.to, current_.large(),
                                        [](const SetRec& r, double b) { return r.area < b; });
    return {run.list, static_cast<uint32_t>(lo - begin), static_cast<uint32_t>(hi - begin)};
  }

  // The first set of `run` whose area is above `small_`.
  const SetRec* first_not_too_small(const EntryRange& run) const {
    const SetRec* begin = run.list->data();
    if (!current_.prunes()) return begin + run.from;
    return std::upper_bound(begin + run.from, begin + run.to, current_.small(),
                            [](double b, const SetRec& r) { return b < r.area; });
  }

  // Names the sets of `run` after `after` that are not too small; sets too
  // large for the box wait among the parked ones until it grows.
  void name_range(EntryRange run, uint32_t after) {
    const SetRec* to = run.list->data() + run.to;
    work_.add_steps(run.to - run.from);
    for (const SetRec* r = first_not_too_small(run); r < to; ++r) consider(*r, after);
  }

  // Points the area source at the boxes after `after` whose area is the
  // negation of the current box's.
  void seek_area(uint32_t after) {
    side_.point_negated(0, 0);
    if (std::isnan(current_.area())) return;
    const auto& list = index_.by_area;
    const std::pair<size_t, size_t> negated = negated_area_range();
    auto from = std::upper_bound(
        list.begin() + negated.first, list.begin() + negated.second, after,
        [](uint32_t a, const std::pair<float, uint32_t>& e) { return a < e.second; });
    side_.point_negated(static_cast<size_t>(from - list.begin()), negated.second);
  }

  // What a walk may spend through the index beyond one step per later box.
  static constexpr size_t kWorkSlack = 256;

  const OverlapIndex& index_;
  AliveFlags& alive_;
  // Walks beside others list what they take here (nullptr: zero the probs).
  std::vector<uint32_t>* taken_ = nullptr;
  uint32_t walked_ = 0;  // boxes up to this one are never compared again
  WorkCount work_;
  CurrentBox current_;
  NamedCells cells_;
  PendingMembers pending_;
  Verdicts verdicts_;
  ParkedSets parked_;
  AreaCursors side_;
  ListUse lists_;
  LiveLists live_;
};

IndexedWalk::IndexedWalk(const OverlapIndex& index, double threshold, uint32_t n, StateCache& cache,
                         AliveFlags& alive)
    : walker_(std::make_unique<Walker>(index, threshold, n, cache, alive)) {}

IndexedWalk::~IndexedWalk() = default;

bool IndexedWalk::run(std::vector<Candidate>& boxes, uint32_t i, bool merge, Box& cur) {
  return walker_->run(boxes, i, merge, cur);
}

void IndexedWalk::set_floor(uint32_t floor) { walker_->set_floor(floor); }

void IndexedWalk::record_into(std::vector<uint32_t>* taken) { walker_->record_into(taken); }

uint64_t IndexedWalk::spent() const { return walker_->spent(); }

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
