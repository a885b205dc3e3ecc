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

// Box indices still to be compared with the current box: a bitmap with a
// summary bit per word, so the next member is found in a few word steps.
class IndexSet {
 public:
  explicit IndexSet(uint32_t n)
      : words_((size_t{n} + 63) / 64, 0), summary_((words_.size() + 63) / 64, 0) {}

  void insert(uint32_t j) {
    words_[j >> 6] |= uint64_t{1} << (j & 63);
    summary_[j >> 12] |= uint64_t{1} << ((j >> 6) & 63);
  }

  void erase(uint32_t j) {
    uint64_t& word = words_[j >> 6];
    word &= ~(uint64_t{1} << (j & 63));
    if (word == 0) summary_[j >> 12] &= ~(uint64_t{1} << ((j >> 6) & 63));
  }

  // The smallest member not below `from`, or kNone.
  uint32_t first_from(uint32_t from) const {
    size_t w = from >> 6;
    if (w >= words_.size()) return kNone;
    uint64_t bits = words_[w] & (~uint64_t{0} << (from & 63));
    if (bits != 0) return static_cast<uint32_t>(w * 64 + __builtin_ctzll(bits));
    const size_t next = w + 1;
    for (size_t s = next >> 6; s < summary_.size(); ++s) {
      uint64_t sbits = summary_[s];
      if (s == (next >> 6)) sbits &= ~uint64_t{0} << (next & 63);
      if (sbits == 0) continue;
      size_t word = s * 64 + static_cast<size_t>(__builtin_ctzll(sbits));
      return static_cast<uint32_t>(word * 64 + __builtin_ctzll(words_[word]));
    }
    return kNone;
  }

  // Empties the set in time proportional to its nonempty words.
  void clear() {
    for (size_t s = 0; s < summary_.size(); ++s) {
      for (uint64_t bits = summary_[s]; bits != 0; bits &= bits - 1) {
        words_[s * 64 + static_cast<size_t>(__builtin_ctzll(bits))] = 0;
      }
      summary_[s] = 0;
    }
  }

  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

 private:
  std::vector<uint64_t> words_;
  std::vector<uint64_t> summary_;
};

// The positions of a list of box indices that may still be looked at: a
// position whose box is gone for good points past itself, so a run of gone
// boxes is crossed in a few steps (path halving).
class LiveList {
 public:
  explicit LiveList(const std::vector<uint32_t>& list) : list_(list), next_(list.size() + 1) {
    for (size_t p = 0; p < next_.size(); ++p) next_[p] = static_cast<uint32_t>(p);
  }

  // The first position in [from, to) whose entry is not gone, or `to` or
  // beyond; forgets the gone ones.
  template <typename Gone>
  uint32_t first(uint32_t from, uint32_t to, Gone&& gone) {
    uint32_t p = find(from);
    while (p < to && gone(list_[p])) {
      next_[p] = p + 1;
      p = find(p + 1);
    }
    return p;
  }

  // Calls visit(j) for every entry j at positions [from, to) that is not
  // gone(j); forgets the gone ones.
  template <typename Gone, typename Visit>
  void for_each(uint32_t from, uint32_t to, Gone&& gone, Visit&& visit) {
    for (uint32_t p = find(from); p < to; p = find(p + 1)) {
      const uint32_t j = list_[p];
      if (gone(j)) {
        next_[p] = p + 1;
        continue;
      }
      visit(j);
    }
  }

 private:
  uint32_t find(uint32_t p) {
    while (next_[p] != p) {
      next_[p] = next_[next_[p]];
      p = next_[p];
    }
    return p;
  }

  const std::vector<uint32_t>& list_;
  std::vector<uint32_t> next_;
};

}  // namespace

// What IndexedWalk does.
class IndexedWalk::Walker {
 public:
  Walker(const OverlapIndex& index, double threshold, uint32_t n, StateCache& cache,
         AliveFlags& alive)
      : index_(index),
        threshold_(threshold),
        cache_(cache),
        alive_(alive),
        pending_(n),
        live_entries_(index.entries),
        live_by_level_(index.by_level),
        live_by_area_(index.by_area_ids),
        live_nan_(index.nan_area),
        live_all_(index.all),
        live_members_(index.members),
        verdict_(index.sets.size(), 0),
        cursor_walk_(index.sets.size(), 0),
        cursor_(index.sets.size(), 0),
        first_ahead_(index.sets.size()) {
    for (size_t s = 0; s < first_ahead_.size(); ++s) {
      first_ahead_[s] = {index.set_start[s], index.members[index.set_start[s]]};
    }
  }

  // Walks box `i` of `boxes`; returns whether it took any box. Leaves
  // `pending_` empty.
  bool run(std::vector<Candidate>& boxes, uint32_t i, bool merge, Box& cur) {
    const uint32_t n = static_cast<uint32_t>(boxes.size());
    if (++walk_id_ == 0) {
      std::fill(cursor_walk_.begin(), cursor_walk_.end(), 0);
      walk_id_ = 1;
    }
    for (int level : index_.used_levels) level_touched_[level] = false;
    open_levels_ = index_.used_levels;
    walked_ = i;
    next_version();
    parked_.clear();
    cur = box_of(boxes[i]);
    cur_ = cur;
    set_area(index_.area[i]);
    if (!merge) {
      drop_fixed(boxes, cur, i);
      spent_ += work_;
      work_ = 0;
      return false;
    }
    strip_ = false;
    misses_ = 0;
    // Only a box with twins still to come is walked again from the same
    // start, so only such walks keep lists.
    const int32_t own = index_.set_of[i];
    memo_ = own >= 0 && index_.sets[own].last > i && recall(i);
    if (!memo_) cover(cur, i);
    seek_area(i);
    nan_pos_ =
        static_cast<size_t>(std::upper_bound(index_.nan_area.begin(), index_.nan_area.end(), i) -
                            index_.nan_area.begin());
    bool took = false;
    uint32_t last = i;
    spent_ += work_;
    work_ = 0;
    const size_t budget = size_t{n - i} + kWorkSlack;
    for (;;) {
      // Beside other walks, an earlier one may take this box meanwhile:
      // its walk is then of no use.
      if (taken_ != nullptr && !alive_[i]) break;
      if (++work_ > budget) {
        scan_rest(boxes, last, merge, took, cur);
        break;
      }
      bool named_by_set = false;
      uint32_t j = take_every() ? last + 1 : next_named(last, &named_by_set);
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
        if (memo_) {
          // The box's list names every set it takes.
          if (verdict_[set] != (version_ << 1 | 1u)) continue;
        } else {
          if (too_small(rec.area)) continue;
          if (!set_taken_by(cur, rec)) {
            if (!never_taken(rec.box, rec.area, cur)) park(rec);
            continue;
          }
        }
        // Every member made pending left the set's cursor on it.
        const uint32_t next = cursor_[set] + 1;
        cursor_[set] = next;
        if (next < index_.set_start[set + 1]) pending_.insert(index_.members[next]);
        other = rec.box;
      } else {
        // A box named through the negation of the current box's area has
        // no extent and can be taken without overlap (0 / 0): the bound by
        // area does not hold for it.
        if (index_.area[j] != -area_ && too_small(index_.area[j])) continue;
        other = box_of(boxes[j]);
        if (!ratio_not_below(cur, area_, other, index_.area[j], threshold_)) continue;
      }
      if (changes_nothing(alive_[j], other, cur, merge, took)) continue;
      suppress(boxes, j);
      took = true;
      Box grown = union_of(cur, other);
      if (!same_box(grown, cur)) {
        const Box before = cur;
        cur = grown;
        cur_ = cur;
        set_area(area_of(cur));
        next_version();
        if (holds(cur, index_.bounds_from[j + 1])) {
          // No later box can change it any more: what remains is dropping.
          drop_fixed(boxes, cur, j);
          break;
        }
        if (memo_ && !recall(j)) {
          // From here on the walk names cells as if it began at this box:
          // none was named and no set waits yet.
          memo_ = false;
          cover(cur, j);
        } else if (!memo_) {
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
    spent_ += work_;
    work_ = 0;
    return took;
  }

  // Sets with a member after `floor` are the ones the lists keep.
  void set_floor(uint32_t floor) { floor_ = floor; }

  // The rest of the walk as written: every box after `last` in turn. A walk
  // whose boxes the index names no faster than that (a box growing through
  // a dense run, deciding again every set waiting ahead of it) costs at
  // most twice a plain comparison with every later box.
  void scan_rest(std::vector<Candidate>& boxes, uint32_t last, bool merge, bool& took, Box& cur) {
    const uint32_t n = static_cast<uint32_t>(boxes.size());
    for (uint32_t j = last + 1; j < n; ++j) {
      if (taken_ != nullptr && !alive_[walked_]) return;
      ++spent_;
      const Box other = box_of(boxes[j]);
      if (!ratio_not_below(cur, area_, other, index_.area[j], threshold_)) continue;
      if (changes_nothing(alive_[j], other, cur, merge, took)) continue;
      suppress(boxes, j);
      took = true;
      const Box grown = union_of(cur, other);
      if (same_box(grown, cur)) continue;
      cur = grown;
      cur_ = cur;
      set_area(area_of(cur));
      if (holds(cur, index_.bounds_from[j + 1])) {
        drop_fixed(boxes, cur, j);
        return;
      }
    }
  }

  // Walks that run beside others leave the probs as they are and list the
  // boxes they take instead (nullptr: zero them).
  void record_into(std::vector<uint32_t>* taken) { taken_ = taken; }

  uint64_t spent() const { return spent_ + work_; }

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
    if (!cache_.find(cur_, &list)) {
      if (misses_ >= kListsPerWalk || !cache_.has_room()) return false;
      ++misses_;
      work_ += list_taken(listed_);
      list = cache_.add(cur_, listed_);
    }
    work_ += list.size;
    for (uint32_t k = 0; k < list.size; ++k) {
      const uint32_t set = list.sets[k];
      verdict_[set] = version_ << 1 | 1u;
      name_next_member(set, after);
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
        if (r->last <= floor_ || never_taken(r->box, r->area, cur_)) continue;
        if (ratio_not_below(cur_, area_, r->box, r->area, threshold_)) out.push_back(r->id);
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
    if (!has_extent(cur_) || beyond_grid()) return 0;
    const ClassReach reach = class_reach(cur_);
    size_t looked = 0;
    for (int level : index_.used_levels) {
      const AreaRange& range = index_.level_area[level];
      if (too_small(range) || too_large(range)) continue;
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
          if (too_small(index_.cell_area[cell]) || cell_never_taken(cell)) continue;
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
    const float key = -area_;
    auto lo =
        std::lower_bound(list.begin(), list.end(), key,
                         [](const std::pair<float, uint32_t>& e, float k) { return e.first < k; });
    auto hi =
        std::upper_bound(lo, list.end(), key,
                         [](float k, const std::pair<float, uint32_t>& e) { return k < e.first; });
    return {static_cast<size_t>(lo - list.begin()), static_cast<size_t>(hi - list.begin())};
  }

  bool take_every() const { return std::isnan(area_) || !(threshold_ > 0); }

  // A new current box: the sets' verdicts no longer hold.
  void next_version() {
    if (++version_ == (1u << 31)) {
      std::fill(verdict_.begin(), verdict_.end(), 0);
      version_ = 1;
    }
  }

  // A named set: its next member waits in `pending_` while the current box
  // takes the set, else the set waits for the box to change.
  // Sets whose members all lie behind the walk cannot change it.
  void consider(const SetRec& set, uint32_t after) {
    if (set.last <= after || too_small(set.area)) return;
    if (too_large(set.area)) {
      park(set);
      return;
    }
    if (never_taken(set.box, set.area, cur_)) return;
    if (set_taken_by(cur_, set)) {
      name_next_member(set.id, after);
    } else {
      park(set);
    }
  }

  void park(const SetRec& set) { parked_.push_back(set); }

  // Whether no box grown from `cur` can take a set: of all boxes holding
  // `cur`, the one spanning both (their bounding box) has the highest ratio
  // with the set, its area over the bounding box's; that bound only falls as
  // `cur` grows. Checked with the same margin as the area bounds, for boxes
  // whose areas are plain numbers (Lemma 3 of yolo_overlap_index.h).
  bool never_taken(const Box& s, float area, const Box& cur) const {
    if (!prune_ || !(area >= 1e-30f)) return false;
    const Box span = union_of(cur, s);
    const double spanned =
        (static_cast<double>(span.x2) - span.x1) * (static_cast<double>(span.y2) - span.y1);
    return area < threshold_ * (1 - 1e-3) * spanned;
  }

  // Whether no set of a cell can ever be taken in this walk: never_taken for
  // each, since the bounding box of the current box and any of the cell's
  // sets spans at least the current box and the distance to the cell's
  // nearest reach on each side. Only for cells of plain areas, as there.
  bool cell_never_taken(int cell) const {
    const AreaRange& areas = index_.cell_area[cell];
    if (!prune_ || !(areas.lo >= 1e-30f)) return false;
    const Box& r = index_.cell_reach[cell];
    const Box& c = cur_;
    const double w = (static_cast<double>(c.x2) - c.x1) +
                     std::max(0.0, static_cast<double>(c.x1) - r.x1) +
                     std::max(0.0, static_cast<double>(r.x2) - c.x2);
    const double h = (static_cast<double>(c.y2) - c.y1) +
                     std::max(0.0, static_cast<double>(c.y1) - r.y1) +
                     std::max(0.0, static_cast<double>(r.y2) - c.y2);
    return areas.hi < threshold_ * (1 - 1e-3) * (1 - 1e-9) * (w * h);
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
    work_ += parked_.size();
    const bool sound = prune_ && has_extent(before);
    size_t kept = 0;
    for (const SetRec& p : parked_) {
      if (p.last <= after || too_small(p.area)) continue;
      if (too_large(p.area) || (sound && still_not_taken(p.box, before, cur_))) {
        parked_[kept++] = p;
        continue;
      }
      if (never_taken(p.box, p.area, cur_)) continue;
      if (set_taken_by(cur_, p)) {
        name_next_member(p.id, after);
      } else if (!(sound && inside(p.box, cur_))) {
        parked_[kept++] = p;
      }
    }
    parked_.resize(kept);
  }

  bool set_taken_by(const Box& cur, const SetRec& set) {
    uint32_t& verdict = verdict_[set.id];
    if ((verdict >> 1) != version_) {
      const bool taken = ratio_not_below(cur, area_, set.box, set.area, threshold_);
      verdict = version_ << 1 | (taken ? 1u : 0u);
    }
    return (verdict & 1) != 0;
  }

  // Makes the member of `set` after `after` pending, if it has one.
  // Within one walk `after` only grows, so each set keeps where it got to.
  void name_next_member(uint32_t set, uint32_t after) {
    const uint32_t end = index_.set_start[set + 1];
    uint32_t p;
    if (cursor_walk_[set] == walk_id_) {
      p = cursor_[set];
      while (p < end && index_.members[p] <= after) ++p;
    } else {
      // Members up to the box walked are behind every later walk of this
      // walker too; from there, a gallop to the first after `after`.
      const uint32_t* members = index_.members.data();
      Ahead& first = first_ahead_[set];
      while (first.member <= walked_) {
        ++first.pos;
        first.member = first.pos < end ? members[first.pos] : kNoMember;
      }
      p = first.pos;
      if (first.member <= after) {
        uint64_t step = 1;
        while (p + step < end && members[p + step] <= after) {
          p += static_cast<uint32_t>(step);
          step *= 2;
        }
        const uint32_t* hi = members + std::min<uint64_t>(end, p + step);
        p = static_cast<uint32_t>(std::upper_bound(members + p + 1, hi, after) - members);
      }
      cursor_walk_[set] = walk_id_;
    }
    cursor_[set] = p;
    if (p < end) pending_.insert(index_.members[p]);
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
    set_strip(cur);
    auto gone = [this](uint32_t j) { return j <= walked_ || !alive_[j]; };
    auto visit = [&](uint32_t j) {
      ++spent_;
      if (j <= after) return;
      if (ratio_not_below(cur, area_, box_of(boxes[j]), index_.area[j], threshold_)) {
        suppress(boxes, j);
      }
    };
    // A set is gone when all its members are; the strip holds every set
    // the current box can take.
    auto set_gone = [&](uint32_t set) {
      return live_members_.first(index_.set_start[set], index_.set_start[set + 1], gone) >=
             index_.set_start[set + 1];
    };
    auto visit_set = [&](uint32_t set) {
      ++spent_;
      const SetRec& rec = index_.sets[set];
      if (strip_ && !in_strip(rec.box)) return;
      if (!ratio_not_below(cur, area_, rec.box, rec.area, threshold_)) return;
      const uint32_t end = index_.set_start[set + 1];
      uint32_t from = live_members_.first(index_.set_start[set], end, gone);
      if (from < end && index_.members[from] <= after) {
        const auto begin = index_.members.begin();
        from = static_cast<uint32_t>(std::upper_bound(begin + from, begin + end, after) - begin);
      }
      live_members_.for_each(from, end, gone, [&](uint32_t j) {
        ++spent_;
        suppress(boxes, j);
      });
    };
    const uint32_t n = static_cast<uint32_t>(boxes.size());
    if (take_every()) {
      live_all_.for_each(after + 1, n, gone, visit);
      return;
    }
    // Boxes whose area is the negation of the current box's, and NaN areas.
    const std::pair<size_t, size_t> negated = negated_area_range();
    live_by_area_.for_each(static_cast<uint32_t>(negated.first),
                           static_cast<uint32_t>(negated.second), gone, visit);
    live_nan_.for_each(0, static_cast<uint32_t>(index_.nan_area.size()), gone, visit);
    // Grid sets in reach, within the areas it can take.
    for_each_run_in_reach([&](const EntryRange& run, bool whole) {
      (whole ? live_by_level_ : live_entries_).for_each(run.from, run.to, set_gone, visit_set);
    });
  }

  // The area bounds of the current box: a grid box of area at most `small_`
  // or at least `large_` cannot be taken (with a margin far above rounding:
  // Lemma 1 of yolo_overlap_index.h; the ratio errs by under 1.3e-7).
  void set_area(float area) {
    area_ = area;
    prune_ = threshold_ > 0 && area >= 1e-30f && area <= 1.0f && !index_.tiny_areas;
    small_ = threshold_ * area * (1 - 1e-3);
    large_ = area / (threshold_ * (1 - 1e-3));
  }
  // The overlap along one axis that a box needs to be taken: threshold x
  // the current box's extent, less a slack far above the rounding of the
  // ratio's single-precision parts (0 when areas do not prune; Lemma 2 of
  // yolo_overlap_index.h needs 1.9e-7 of the 2e-3).
  double reach(float lo, float hi) const {
    return prune_ ? threshold_ * (1 - 2e-3) * static_cast<double>(hi - lo) : 0.0;
  }

  // Once the current box no longer changes, each named box can be checked
  // against that overlap at once. The 1e-12 is far above the double
  // rounding of the bounds (under 1e-12 while they are below 4,000).
  void set_strip(const Box& cur) {
    strip_ = prune_ && has_extent(cur);
    if (!strip_) return;
    const double rx = reach(cur.x1, cur.x2), ry = reach(cur.y1, cur.y2);
    strip_x1_max_ = cur.x2 - rx + 1e-12;
    strip_x2_min_ = cur.x1 + rx - 1e-12;
    strip_y1_max_ = cur.y2 - ry + 1e-12;
    strip_y2_min_ = cur.y1 + ry - 1e-12;
  }

  bool in_strip(const Box& c) const {
    return c.x1 <= strip_x1_max_ && c.x2 >= strip_x2_min_ && c.y1 <= strip_y1_max_ &&
           c.y2 >= strip_y2_min_;
  }

  bool too_small(float area) const { return prune_ && area <= small_; }
  // A box so large that no grid box (of area at most 1) is within its
  // reach by area, with the same margin; an infinite box among them. It
  // holds without the areas' pruning conditions, subnormal areas included.
  bool beyond_grid() const {
    return threshold_ > 0 && !(static_cast<double>(area_) * threshold_ * (1 - 1e-3) < 1);
  }
  bool too_large(float area) const { return prune_ && area >= large_; }
  bool too_small(const AreaRange& r) const { return too_small(r.hi); }
  bool too_large(const AreaRange& r) const { return too_large(r.lo); }

  // The smallest index after `last` that a source names, or UINT32_MAX;
  // `by_set` tells whether it is a member made pending through its set.
  uint32_t next_named(uint32_t last, bool* by_set) {
    const uint32_t member = pending_.first_from(last + 1);
    uint32_t j = member;
    while (area_pos_ < area_end_ && index_.by_area[area_pos_].second <= last) ++area_pos_;
    if (area_pos_ < area_end_) j = std::min(j, index_.by_area[area_pos_].second);
    while (nan_pos_ < index_.nan_area.size() && index_.nan_area[nan_pos_] <= last) ++nan_pos_;
    if (nan_pos_ < index_.nan_area.size()) j = std::min(j, index_.nan_area[nan_pos_]);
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
    if (!has_extent(cur) || beyond_grid()) return;
    const ClassReach reach = class_reach(cur);
    // Levels named whole or too small for good leave the walk's list.
    size_t open = 0;
    for (const int level : open_levels_) {
      const AreaRange& range = index_.level_area[level];
      if (too_small(range)) continue;
      open_levels_[open++] = level;
      if (too_large(range)) continue;  // tried again when the box grows
      LevelReach r;
      if (!level_reach(reach, level, &r)) continue;
      if (!level_touched_[level] && r.whole) {
        name_range(
            {&index_.level_sets, index_.cell_start[r.first_cell], index_.cell_start[r.end_cell]},
            after);
        --open;
        continue;
      }
      name_new_cells(level, r, after);
    }
    open_levels_.resize(open);
  }

  // The cells of one level that can hold a box `cur` may take; `whole` when
  // they outnumber the level's boxes, so naming the level whole is cheaper.
  struct LevelReach {
    int side_x, first_cell, end_cell;
    int x0, x1, y0, y1;
    bool whole;
  };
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
    const double reach_x = reach(cur.x1, cur.x2);
    const double reach_y = reach(cur.y1, cur.y2);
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

  // Per level, the cells named so far in this walk: a rectangle that only
  // grows to the bounds of each new reach, so every cell is named once.
  // Cells beyond the reach are named too; every named box is still decided
  // by the ratio.
  struct CellRect {
    int x0, x1, y0, y1;
  };

  void name_new_cells(int level, const LevelReach& r, uint32_t after) {
    CellRect& had = named_cells_[level];
    const bool first = !level_touched_[level];
    level_touched_[level] = true;
    const CellRect want = first ? CellRect{r.x0, r.x1, r.y0, r.y1}
                                : CellRect{std::min(had.x0, r.x0), std::max(had.x1, r.x1),
                                           std::min(had.y0, r.y0), std::max(had.y1, r.y1)};
    if (!first && want.x0 == had.x0 && want.x1 == had.x1 && want.y0 == had.y0 &&
        want.y1 == had.y1) {
      return;
    }
    for (int y = want.y0; y <= want.y1; ++y) {
      const int row = r.first_cell + y * r.side_x;
      if (first || y < had.y0 || y > had.y1) {
        for (int x = want.x0; x <= want.x1; ++x) visit_cell(row + x, after);
      } else {
        for (int x = want.x0; x < had.x0; ++x) visit_cell(row + x, after);
        for (int x = had.x1 + 1; x <= want.x1; ++x) visit_cell(row + x, after);
      }
    }
    had = want;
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
    ++work_;
    if (index_.cell_start[cell] == index_.cell_start[cell + 1]) return;
    if (too_small(index_.cell_area[cell]) || cell_never_taken(cell)) return;
    name_range({&index_.cell_sets, index_.cell_start[cell], index_.cell_start[cell + 1]}, after);
  }

  // The part of `run` whose areas are neither too small (at most `small_`)
  // nor too large (at least `large_`).
  EntryRange area_window(EntryRange run) const {
    if (!prune_) return run;
    const SetRec* begin = run.list->data();
    const SetRec* lo = first_not_too_small(run);
    const SetRec* hi = std::lower_bound(lo, begin + run.to, large_,
                                        [](const SetRec& r, double b) { return r.area < b; });
    return {run.list, static_cast<uint32_t>(lo - begin), static_cast<uint32_t>(hi - begin)};
  }

  // The first set of `run` whose area is above `small_`.
  const SetRec* first_not_too_small(const EntryRange& run) const {
    const SetRec* begin = run.list->data();
    if (!prune_) return begin + run.from;
    return std::upper_bound(begin + run.from, begin + run.to, small_,
                            [](double b, const SetRec& r) { return b < r.area; });
  }

  // Names the sets of `run` after `after` that are not too small; sets too
  // large for the box wait among the parked ones until it grows.
  void name_range(EntryRange run, uint32_t after) {
    const SetRec* to = run.list->data() + run.to;
    work_ += run.to - run.from;
    for (const SetRec* r = first_not_too_small(run); r < to; ++r) consider(*r, after);
  }

  // Points the area source at the boxes after `after` whose area is the
  // negation of the current box's.
  void seek_area(uint32_t after) {
    area_pos_ = area_end_ = 0;
    if (std::isnan(area_)) return;
    const auto& list = index_.by_area;
    const std::pair<size_t, size_t> negated = negated_area_range();
    auto from = std::upper_bound(
        list.begin() + negated.first, list.begin() + negated.second, after,
        [](uint32_t a, const std::pair<float, uint32_t>& e) { return a < e.second; });
    area_pos_ = static_cast<size_t>(from - list.begin());
    area_end_ = negated.second;
  }

  const OverlapIndex& index_;
  const double threshold_;
  StateCache& cache_;
  AliveFlags& alive_;
  // A walk finds at most this many lists whole; past that it names cells
  // as it grows, so a walk through new boxes costs no more than before.
  static constexpr int kListsPerWalk = 8;
  // What a walk may spend through the index beyond one step per later box.
  static constexpr size_t kWorkSlack = 256;
  size_t work_ = 0;
  // The work of the walks before, and of what work_ does not count.
  uint64_t spent_ = 0;
  bool memo_ = false;
  int misses_ = 0;
  uint32_t floor_ = 0;
  std::vector<uint32_t> listed_;
  std::vector<uint32_t>* taken_ = nullptr;
  IndexSet pending_;
  uint32_t walk_id_ = 0;
  bool level_touched_[kLevels] = {};
  std::vector<int> open_levels_;  // the levels this walk may still name
  CellRect named_cells_[kLevels] = {};
  bool strip_ = false;
  double strip_x1_max_ = 0, strip_x2_min_ = 0, strip_y1_max_ = 0, strip_y2_min_ = 0;
  float area_ = 0;
  bool prune_ = false;
  double small_ = 0, large_ = 0;
  size_t area_pos_ = 0, area_end_ = 0, nan_pos_ = 0;
  uint32_t walked_ = 0;  // boxes up to this one are never compared again
  LiveList live_entries_, live_by_level_, live_by_area_, live_nan_, live_all_, live_members_;
  // Per set: the version of the current box it was last compared with, and
  // whether that box took it; sets not taken since the box last changed.
  std::vector<uint32_t> verdict_;  // version << 1 | taken
  uint32_t version_ = 0;
  std::vector<SetRec> parked_;
  Box cur_ = {0, 0, 0, 0};  // the walk's current box, for the sets named
  // Per set: the walk its cursor belongs to, and the cursor in `members`.
  std::vector<uint32_t> cursor_walk_;
  std::vector<uint32_t> cursor_;
  // Per set: its first member after the last box this walker walked (the
  // walker's boxes ascend), with its place in `members`.
  struct Ahead {
    uint32_t pos, member;
  };
  static constexpr uint32_t kNoMember = std::numeric_limits<uint32_t>::max();
  std::vector<Ahead> first_ahead_;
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
