// The state of one indexed walk, a record per job: the work it spends, the
// current box and the bounds its area sets, the cells named so far, the members made pending and
// the sets' cursors, the sets' verdicts, the sets parked, the cursors of the boxes named by area,
// the lists that forget boxes gone for good, and the use of the list cache. Each record is touched
// only through its methods.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "yolo_box.h"
#include "yolo_box_tables.h"
#include "yolo_overlap_grid.h"

namespace kestrom {
namespace ai {
namespace yolo {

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

// The index's lists as one walker reads them, forgetting the boxes and sets
// gone for good (suppressed, or walked by this walker).
struct LiveLists {
  explicit LiveLists(const OverlapIndex& index)
      : entries(index.entries),
        by_level(index.by_level),
        by_area(index.by_area_ids),
        nan(index.nan_area),
        all(index.all),
        members(index.members) {}
  LiveList entries, by_level, by_area, nan, all, members;
};

// The work a walker spends: `steps` counts the current walk's steps through
// the index, held to its budget; `settled` the steps of the walks before and
// the boxes compared outside that budget. spent() is their sum, so the order
// in which they grow leaves it as it is.
class WorkCount {
 public:
  // One step of the current walk; its steps so far.
  size_t step() { return ++steps_; }
  void add_steps(size_t k) { steps_ += k; }
  // One box compared outside the walk's budget.
  void count_box() { ++settled_; }
  // Moves the current walk's steps to the settled ones.
  void settle() {
    settled_ += steps_;
    steps_ = 0;
  }
  uint64_t spent() const { return settled_ + steps_; }

 private:
  size_t steps_ = 0;
  uint64_t settled_ = 0;
};

// The walk's current box and what its area bounds: a grid box of area at
// most `small_` or at least `large_` cannot be taken (with a margin far
// above rounding: Lemma 1 of yolo_overlap_index.h; the ratio errs by under
// 1.3e-7).
class CurrentBox {
 public:
  CurrentBox(double threshold, bool tiny_areas) : threshold_(threshold), tiny_areas_(tiny_areas) {}

  void set(const Box& box, float area) {
    box_ = box;
    area_ = area;
    prune_ = threshold_ > 0 && area >= 1e-30f && area <= 1.0f && !tiny_areas_;
    small_ = threshold_ * area * (1 - 1e-3);
    large_ = area / (threshold_ * (1 - 1e-3));
  }
  const Box& box() const { return box_; }
  float area() const { return area_; }
  bool prunes() const { return prune_; }
  double small() const { return small_; }
  double large() const { return large_; }

  // Whether the current box takes a box of these corners and area.
  bool takes(const Box& other, float other_area) const {
    return ratio_not_below(box_, area_, other, other_area, threshold_);
  }
  // While the area is NaN or the threshold not above 0, every later box is
  // taken in turn.
  bool take_every() const { return std::isnan(area_) || !(threshold_ > 0); }

  // The overlap along one axis that a box needs to be taken: threshold x
  // the current box's extent, less a slack far above the rounding of the
  // ratio's single-precision parts (0 when areas do not prune; Lemma 2 of
  // yolo_overlap_index.h needs 1.9e-7 of the 2e-3).
  double reach(float lo, float hi) const {
    return prune_ ? threshold_ * (1 - 2e-3) * static_cast<double>(hi - lo) : 0.0;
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

  // Whether no box grown from the current one can take a set: of all boxes
  // holding it, the one spanning both (their bounding box) has the highest
  // ratio with the set, its area over the bounding box's; that bound only
  // falls as the box grows. Checked with the same margin as the area
  // bounds, for boxes whose areas are plain numbers (Lemma 3 of
  // yolo_overlap_index.h).
  bool never_taken(const Box& s, float area) const {
    if (!prune_ || !(area >= 1e-30f)) return false;
    const Box span = union_of(box_, s);
    const double spanned =
        (static_cast<double>(span.x2) - span.x1) * (static_cast<double>(span.y2) - span.y1);
    return area < threshold_ * (1 - 1e-3) * spanned;
  }

  // Whether no set of a cell can ever be taken in this walk: never_taken for
  // each, since the bounding box of the current box and any of the cell's
  // sets spans at least the current box and the distance to the cell's
  // nearest reach (`reach`) on each side. Only for cells of plain areas, as
  // there.
  bool cell_never_taken(const AreaRange& areas, const Box& reach) const {
    if (!prune_ || !(areas.lo >= 1e-30f)) return false;
    const Box& r = reach;
    const Box& c = box_;
    const double w = (static_cast<double>(c.x2) - c.x1) +
                     std::max(0.0, static_cast<double>(c.x1) - r.x1) +
                     std::max(0.0, static_cast<double>(r.x2) - c.x2);
    const double h = (static_cast<double>(c.y2) - c.y1) +
                     std::max(0.0, static_cast<double>(c.y1) - r.y1) +
                     std::max(0.0, static_cast<double>(r.y2) - c.y2);
    return areas.hi < threshold_ * (1 - 1e-3) * (1 - 1e-9) * (w * h);
  }

 private:
  const double threshold_;
  const bool tiny_areas_;
  Box box_ = {0, 0, 0, 0};
  float area_ = 0;
  bool prune_ = false;
  double small_ = 0, large_ = 0;
};

// The cells of one level that can hold a box the current one may take;
// `whole` when they outnumber the level's boxes, so naming the level whole
// is cheaper.
struct LevelReach {
  int side_x, first_cell, end_cell;
  int x0, x1, y0, y1;
  bool whole;
};

// Per level, the cells named so far in this walk: a rectangle that only
// grows to the bounds of each new reach, so every cell is named once.
// Cells beyond the reach are named too; every named box is still decided
// by the ratio. Also the levels the walk may still name.
class NamedCells {
 public:
  void reset(const std::vector<int>& used_levels) {
    for (int level : used_levels) touched_[level] = false;
    open_ = used_levels;
  }
  bool touched(int level) const { return touched_[level]; }
  // The levels this walk may still name; the walk drops those it is done
  // with.
  std::vector<int>& open_levels() { return open_; }

  // Calls visit(cell) for each cell of `r` not named yet in this walk.
  template <typename Visit>
  void name_new(int level, const LevelReach& r, Visit&& visit) {
    CellRect& had = named_[level];
    const bool first = !touched_[level];
    touched_[level] = true;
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
        for (int x = want.x0; x <= want.x1; ++x) visit(row + x);
      } else {
        for (int x = want.x0; x < had.x0; ++x) visit(row + x);
        for (int x = had.x1 + 1; x <= want.x1; ++x) visit(row + x);
      }
    }
    had = want;
  }

 private:
  struct CellRect {
    int x0, x1, y0, y1;
  };
  bool touched_[kLevels] = {};
  std::vector<int> open_;
  CellRect named_[kLevels] = {};
};

// The members named and not yet reached, and per set where its members got
// to: its cursor in `members` within the walk that set it, and its first
// member after the last box this walker walked (the walker's boxes ascend).
class PendingMembers {
 public:
  PendingMembers(const OverlapIndex& index, uint32_t n)
      : index_(index),
        pending_(n),
        cursor_walk_(index.sets.size(), 0),
        cursor_(index.sets.size(), 0),
        first_ahead_(index.sets.size()) {
    for (size_t s = 0; s < first_ahead_.size(); ++s) {
      first_ahead_[s] = {index.set_start[s], index.members[index.set_start[s]]};
    }
  }

  // A new walk, of box `walked`: the cursors of the walks before no longer
  // hold.
  void begin_walk(uint32_t walked) {
    if (++walk_id_ == 0) {
      std::fill(cursor_walk_.begin(), cursor_walk_.end(), 0);
      walk_id_ = 1;
    }
    walked_ = walked;
  }

  // The smallest pending member not below `from`, or IndexSet::kNone.
  uint32_t first_from(uint32_t from) const { return pending_.first_from(from); }
  void erase(uint32_t j) { pending_.erase(j); }
  void clear() { pending_.clear(); }

  // Makes the member of `set` after `after` pending, if it has one.
  // Within one walk `after` only grows, so each set keeps where it got to.
  void name_next(uint32_t set, uint32_t after) {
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

  // The pending member of `set` was reached: its next member is pending.
  // Every member made pending left the set's cursor on it.
  void advance(uint32_t set) {
    const uint32_t next = cursor_[set] + 1;
    cursor_[set] = next;
    if (next < index_.set_start[set + 1]) pending_.insert(index_.members[next]);
  }

 private:
  struct Ahead {
    uint32_t pos, member;
  };
  static constexpr uint32_t kNoMember = std::numeric_limits<uint32_t>::max();

  const OverlapIndex& index_;
  IndexSet pending_;
  uint32_t walk_id_ = 0;
  uint32_t walked_ = 0;
  std::vector<uint32_t> cursor_walk_;
  std::vector<uint32_t> cursor_;
  std::vector<Ahead> first_ahead_;
};

// Per set: the version of the current box it was last compared with, and
// whether that box took it. A new version each time the box changes.
class Verdicts {
 public:
  explicit Verdicts(size_t sets) : verdict_(sets, 0) {}

  // A new current box: the sets' verdicts no longer hold.
  void next_version() {
    if (++version_ == (1u << 31)) {
      std::fill(verdict_.begin(), verdict_.end(), 0);
      version_ = 1;
    }
  }
  // Whether the current box was found to take `set`.
  bool taken_now(uint32_t set) const { return verdict_[set] == (version_ << 1 | 1u); }
  void mark_taken(uint32_t set) { verdict_[set] = version_ << 1 | 1u; }
  // The current box's verdict on `set`, from taken() the first time.
  template <typename Taken>
  bool decide(uint32_t set, Taken&& taken) {
    uint32_t& verdict = verdict_[set];
    if ((verdict >> 1) != version_) verdict = version_ << 1 | (taken() ? 1u : 0u);
    return (verdict & 1) != 0;
  }

 private:
  std::vector<uint32_t> verdict_;  // version << 1 | taken
  uint32_t version_ = 0;
};

// Sets named but not taken by the current state, waiting for the box to
// grow where they reach past it.
class ParkedSets {
 public:
  void clear() { parked_.clear(); }
  void park(const SetRec& set) { parked_.push_back(set); }
  size_t size() const { return parked_.size(); }
  // Keeps, in order, the sets for which keep(set) is true.
  template <typename Keep>
  void retain(Keep&& keep) {
    size_t kept = 0;
    for (const SetRec& p : parked_) {
      if (keep(p)) parked_[kept++] = p;
    }
    parked_.resize(kept);
  }

 private:
  std::vector<SetRec> parked_;
};

// The cursors of the boxes named apart from the grid: those whose area is
// the negation of the current box's (a range of `by_area`), and those of NaN
// area.
class AreaCursors {
 public:
  explicit AreaCursors(const OverlapIndex& index) : index_(index) {}

  void point_negated(size_t pos, size_t end) {
    area_pos_ = pos;
    area_end_ = end;
  }
  // The NaN areas after `after`.
  void point_nan(uint32_t after) {
    nan_pos_ = static_cast<size_t>(
        std::upper_bound(index_.nan_area.begin(), index_.nan_area.end(), after) -
        index_.nan_area.begin());
  }
  // The smaller of `j` and the first box after `last` either cursor names.
  uint32_t first_after(uint32_t last, uint32_t j) {
    while (area_pos_ < area_end_ && index_.by_area[area_pos_].second <= last) ++area_pos_;
    if (area_pos_ < area_end_) j = std::min(j, index_.by_area[area_pos_].second);
    while (nan_pos_ < index_.nan_area.size() && index_.nan_area[nan_pos_] <= last) ++nan_pos_;
    if (nan_pos_ < index_.nan_area.size()) j = std::min(j, index_.nan_area[nan_pos_]);
    return j;
  }

 private:
  const OverlapIndex& index_;
  size_t area_pos_ = 0, area_end_ = 0, nan_pos_ = 0;
};

// The walker's use of the lists the walks share: whether the current walk
// names through a list, how many lists it found whole, the floor lists are
// found for, and the scratch a list is found in.
class ListUse {
 public:
  // A walk finds at most this many lists whole; past that it names cells
  // as it grows, so a walk through new boxes costs no more than before.
  static constexpr int kListsPerWalk = 8;

  explicit ListUse(StateCache& cache) : cache_(cache) {}

  void begin_walk() { misses_ = 0; }
  bool on() const { return on_; }
  void set_on(bool on) { on_ = on; }
  void set_floor(uint32_t floor) { floor_ = floor; }
  uint32_t floor() const { return floor_; }

  bool find(const Box& box, StateCache::List* list) { return cache_.find(box, list); }
  // Whether the walk may find one more list whole (and counts it).
  bool may_find_whole() {
    if (misses_ >= kListsPerWalk || !cache_.has_room()) return false;
    ++misses_;
    return true;
  }
  std::vector<uint32_t>& scratch() { return listed_; }
  StateCache::List store(const Box& box) { return cache_.add(box, listed_); }

 private:
  StateCache& cache_;
  bool on_ = false;
  int misses_ = 0;
  uint32_t floor_ = 0;
  std::vector<uint32_t> listed_;
};

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
