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
//  - Once the current box holds every later box, no union changes it: the
//    rest is a drop over the boxes still alive, in any order, and boxes
//    suppressed or walked leave the index for good.
// Every box a source names is still decided by the exact ratio.

#include "yolo_overlap_index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace kestrom {
namespace ai {
namespace yolo {

namespace {

bool has_extent(const Box& b) { return b.x1 < b.x2 && b.y1 < b.y2; }

bool in_unit_square(const Box& b) { return 0 <= b.x1 && b.x2 <= 1 && 0 <= b.y1 && b.y2 <= 1; }

bool same_box(const Box& a, const Box& b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// True when comparing `other` with the current box can change nothing: it
// is already suppressed, and either nothing merges, or the current box has
// taken a box already and holds `other` (so neither its id nor its corners
// would change).
bool changes_nothing(const Candidate& candidate, const Box& other, const Box& cur, bool merge,
                     bool took) {
  if (candidate.prob != 0) return false;
  if (!merge) return true;
  return took && cur.x1 <= other.x1 && cur.y1 <= other.y1 && other.x2 <= cur.x2 &&
         other.y2 <= cur.y2;
}

// Grid levels: level L holds the boxes whose width and height are below
// 2^-L (level 0 holds the rest), each box in the one cell of its (x1, y1)
// corner; its cells are 2^-(L + split) wide, finer when there are many
// boxes. A box overlapping a region then has its corner in the region
// widened by 2^-L to the left and below.
constexpr int kLevels = 7;

struct GridShape {
  int split;
  int side(int level) const { return 1 << (level + split); }
  int offset(int level) const { return (1 << (2 * split)) * (((1 << (2 * level)) - 1) / 3); }
  int cells() const { return offset(kLevels); }
};

GridShape shape_for(size_t boxes, int split) {
  if (split >= 0) return {std::min(split, 3)};
  return {boxes < 4096 ? 0 : boxes < 65536 ? 1 : 2};
}

int level_of(const Box& b) {
  float extent = std::max(b.x2 - b.x1, b.y2 - b.y1);
  int level = 0;
  while (level + 1 < kLevels && extent < std::ldexp(1.0f, -(level + 1))) ++level;
  return level;
}

int cell_coord(float v, int side) {
  return std::min(static_cast<int>(v * static_cast<float>(side)), side - 1);
}

struct AreaRange {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  void add(float area) {
    lo = std::min(lo, area);
    hi = std::max(hi, area);
  }
};

// Box indices still to be compared with the current box: a bitmap with a
// summary bit per word, so the next member is found in a few word steps.
class IndexSet {
 public:
  explicit IndexSet(uint32_t n)
      : words_((n + 63) / 64, 0), summary_((words_.size() + 63) / 64, 0) {}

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

// The grid holds sets of twins: boxes with extent whose corners are the same
// bit for bit (one anchor slot's classes), which every comparison treats
// alike.
struct OverlapIndex {
  GridShape grid;
  std::vector<float> area;           // of each box
  std::vector<int32_t> set_of;       // each box's set, or -1 off the grid
  std::vector<Box> set_box;          // the corners of each set
  std::vector<float> set_area;       // and their area
  std::vector<uint32_t> set_start;   // sets + 1, CSR over `members`
  std::vector<uint32_t> members;     // box indices of each set, ascending
  std::vector<uint32_t> member_pos;  // each grid box's place in `members`
  std::vector<uint32_t> cell_start;  // grid.cells() + 1, CSR over `entries`
  std::vector<uint32_t> entries;     // sets of each cell, by area
  std::vector<uint32_t> by_level;    // sets of each level, by area; ranges as in `entries`
  std::vector<AreaRange> cell_area;  // grid.cells()
  AreaRange level_area[kLevels];
  std::vector<std::pair<float, uint32_t>> by_area;  // (area, index) for areas not NaN
  std::vector<uint32_t> nan_area;                   // ascending
  std::vector<uint32_t> by_area_ids;                // the indices of `by_area`, in its order
  std::vector<uint32_t> all;                        // 0 .. n - 1
  // The bounds of boxes p .. n - 1 (a NaN corner bounds nothing): the union
  // with any of them leaves a box that holds these bounds unchanged.
  std::vector<Box> bounds_from;  // n + 1
};

void build_index(const std::vector<Candidate>& boxes, int split, OverlapIndex& index) {
  const uint32_t n = static_cast<uint32_t>(boxes.size());
  index.area.resize(n);
  std::vector<int32_t> cell(n, -1);
  index.grid = shape_for(n, split);
  const GridShape& grid = index.grid;
  const int cells = grid.cells();
  index.cell_start.assign(cells + 1, 0);
  index.cell_area.assign(cells, AreaRange());
  auto bits = [&boxes](uint32_t j) {
    const Candidate& c = boxes[j];
    std::array<uint32_t, 4> b;
    std::memcpy(&b[0], &c.x1, 4);
    std::memcpy(&b[1], &c.y1, 4);
    std::memcpy(&b[2], &c.x2, 4);
    std::memcpy(&b[3], &c.y2, 4);
    return b;
  };
  for (uint32_t j = 0; j < n; ++j) {
    Box b = box_of(boxes[j]);
    const float area = area_of(b);
    index.area[j] = area;
    if (std::isnan(area)) {
      index.nan_area.push_back(j);
    } else {
      index.by_area.emplace_back(area, j);
    }
    if (has_extent(b)) index.members.push_back(j);
  }
  // Twins side by side, each set's members ascending.
  std::sort(index.members.begin(), index.members.end(), [&bits](uint32_t a, uint32_t b) {
    const auto ba = bits(a), bb = bits(b);
    return ba < bb || (ba == bb && a < b);
  });
  index.set_of.assign(n, -1);
  index.member_pos.assign(n, 0);
  for (size_t k = 0; k < index.members.size(); ++k) {
    const uint32_t j = index.members[k];
    if (k == 0 || bits(j) != bits(index.members[k - 1])) {
      index.set_start.push_back(static_cast<uint32_t>(k));
      index.set_box.push_back(box_of(boxes[j]));
      index.set_area.push_back(index.area[j]);
    }
    index.set_of[j] = static_cast<int32_t>(index.set_box.size() - 1);
    index.member_pos[j] = static_cast<uint32_t>(k);
  }
  const uint32_t sets = static_cast<uint32_t>(index.set_box.size());
  index.set_start.push_back(static_cast<uint32_t>(index.members.size()));
  cell.assign(sets, -1);
  for (uint32_t s = 0; s < sets; ++s) {
    const Box& b = index.set_box[s];
    int level = level_of(b);
    int side = grid.side(level);
    cell[s] = grid.offset(level) + cell_coord(b.y1, side) * side + cell_coord(b.x1, side);
    ++index.cell_start[cell[s] + 1];
    index.cell_area[cell[s]].add(index.set_area[s]);
    index.level_area[level].add(index.set_area[s]);
  }
  for (int c = 0; c < cells; ++c) index.cell_start[c + 1] += index.cell_start[c];
  index.entries.resize(index.cell_start[cells]);
  std::vector<uint32_t> fill(index.cell_start.begin(), index.cell_start.end() - 1);
  for (uint32_t s = 0; s < sets; ++s) index.entries[fill[cell[s]]++] = s;
  // Grid areas are finite: ordering by area then set is total.
  auto by_area = [&index](uint32_t a, uint32_t b) {
    return index.set_area[a] < index.set_area[b] ||
           (index.set_area[a] == index.set_area[b] && a < b);
  };
  for (int c = 0; c < cells; ++c) {
    std::sort(index.entries.begin() + index.cell_start[c],
              index.entries.begin() + index.cell_start[c + 1], by_area);
  }
  index.by_level = index.entries;
  for (int level = 0; level < kLevels; ++level) {
    std::sort(index.by_level.begin() + index.cell_start[grid.offset(level)],
              index.by_level.begin() + index.cell_start[grid.offset(level + 1)], by_area);
  }
  // -0 and +0 compare equal, so both are found for a zero area.
  std::sort(index.by_area.begin(), index.by_area.end());
  index.by_area_ids.reserve(index.by_area.size());
  for (const auto& e : index.by_area) index.by_area_ids.push_back(e.second);
  index.all.resize(n);
  for (uint32_t j = 0; j < n; ++j) index.all[j] = j;
  const float inf = std::numeric_limits<float>::infinity();
  index.bounds_from.assign(n + 1, Box{inf, inf, -inf, -inf});
  for (uint32_t j = n; j-- > 0;) {
    index.bounds_from[j] = union_of(index.bounds_from[j + 1], box_of(boxes[j]));
  }
}

// The walk of one alive box through the boxes the index names.
class IndexedWalk {
 public:
  IndexedWalk(const OverlapIndex& index, double threshold, uint32_t n)
      : index_(index),
        threshold_(threshold),
        pending_(n),
        visited_(index.grid.cells(), 0),
        live_entries_(index.entries),
        live_by_level_(index.by_level),
        live_by_area_(index.by_area_ids),
        live_nan_(index.nan_area),
        live_all_(index.all),
        live_members_(index.members),
        set_seen_(index.set_box.size(), 0),
        set_taken_(index.set_box.size(), false),
        cursor_walk_(index.set_box.size(), 0),
        cursor_(index.set_box.size(), 0) {}

  // Walks box `i` of `boxes`; returns whether it took any box. Leaves
  // `pending_` empty.
  bool run(std::vector<Candidate>& boxes, uint32_t i, bool merge, Box& cur) {
    const uint32_t n = static_cast<uint32_t>(boxes.size());
    if (++walk_id_ == 0) {
      std::fill(visited_.begin(), visited_.end(), 0);
      std::fill(cursor_walk_.begin(), cursor_walk_.end(), 0);
      walk_id_ = 1;
    }
    for (bool& t : level_touched_) t = false;
    for (bool& d : level_done_) d = false;
    deferred_.clear();
    merge_ = merge;
    boxes_ = &boxes;
    walked_ = i;
    next_version();
    parked_.clear();
    cur = box_of(boxes[i]);
    cur_ = cur;
    set_area(index_.area[i]);
    if (!merge) {
      drop_fixed(boxes, cur, i);
      return false;
    }
    strip_ = false;
    cover(cur, i);
    seek_area(i);
    nan_pos_ =
        static_cast<size_t>(std::upper_bound(index_.nan_area.begin(), index_.nan_area.end(), i) -
                            index_.nan_area.begin());
    bool took = false;
    uint32_t last = i;
    for (;;) {
      uint32_t j = take_every() ? last + 1 : next_named(last);
      if (j >= n) break;
      last = j;
      pending_.erase(j);
      const int32_t set = index_.set_of[j];
      Box other;
      if (set >= 0 && !take_every()) {
        // Named through its set: the set's verdict holds for each of its
        // members until the current box changes; a set not taken waits.
        // Named while the box was smaller, it may be too small for good.
        if (too_small(index_.set_area[set])) continue;
        if (!set_taken_by(cur, set)) {
          parked_.push_back(set);
          continue;
        }
        const uint32_t next = index_.member_pos[j] + 1;
        cursor_walk_[set] = walk_id_;
        cursor_[set] = next;
        if (next < index_.set_start[set + 1]) pending_.insert(index_.members[next]);
        other = index_.set_box[set];
      } else {
        if (too_small(index_.area[j])) continue;
        other = box_of(boxes[j]);
        if (!ratio_not_below(cur, area_, other, index_.area[j], threshold_)) continue;
      }
      if (changes_nothing(boxes[j], other, cur, merge, took)) continue;
      boxes[j].prob = 0;
      took = true;
      Box grown = union_of(cur, other);
      if (!same_box(grown, cur)) {
        cur = grown;
        cur_ = cur;
        set_area(area_of(cur));
        next_version();
        if (holds(cur, index_.bounds_from[j + 1])) {
          // No later box can change it any more: what remains is dropping.
          drop_fixed(boxes, cur, j);
          break;
        }
        // Sets wait only while later boxes are not all taken in turn (a NaN
        // area, which has no extent, or a threshold not above 0).
        unpark(j);
        revisit_deferred(j);
        cover(cur, j);
        seek_area(j);
      }
    }
    // What was named and not reached, or named while every later box was
    // being taken, is left over.
    pending_.clear();
    return took;
  }

 private:
  bool take_every() const { return std::isnan(area_) || !(threshold_ > 0); }

  // A new current box: the sets' verdicts no longer hold.
  void next_version() {
    if (++version_ == 0) {
      std::fill(set_seen_.begin(), set_seen_.end(), 0);
      version_ = 1;
    }
  }

  // A named set: its next member waits in `pending_` while the current box
  // takes the set, else the set waits for the box to change.
  void consider(uint32_t set, uint32_t after) {
    if (too_small(index_.set_area[set])) return;
    if (set_taken_by(cur_, set)) {
      name_next_member(set, after);
    } else {
      parked_.push_back(set);
    }
  }

  // The box changed at `after`: the waiting sets it now takes go on.
  void unpark(uint32_t after) {
    size_t kept = 0;
    for (uint32_t set : parked_) {
      if (too_small(index_.set_area[set])) continue;
      if (set_taken_by(cur_, set)) {
        name_next_member(set, after);
      } else {
        parked_[kept++] = set;
      }
    }
    parked_.resize(kept);
  }

  bool set_taken_by(const Box& cur, uint32_t set) {
    if (set_seen_[set] != version_) {
      set_seen_[set] = version_;
      set_taken_[set] =
          ratio_not_below(cur, area_, index_.set_box[set], index_.set_area[set], threshold_);
    }
    return set_taken_[set];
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
      const auto begin = index_.members.begin();
      p = static_cast<uint32_t>(
          std::upper_bound(begin + index_.set_start[set], begin + end, after) - begin);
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
    auto gone = [&boxes, this](uint32_t j) { return j <= walked_ || boxes[j].prob == 0; };
    auto visit = [&](uint32_t j) {
      if (j <= after) return;
      if (ratio_not_below(cur, area_, box_of(boxes[j]), index_.area[j], threshold_)) {
        boxes[j].prob = 0;
      }
    };
    // A set is gone when all its members are; the strip holds every set
    // the current box can take.
    auto set_gone = [&](uint32_t set) {
      return live_members_.first(index_.set_start[set], index_.set_start[set + 1], gone) >=
             index_.set_start[set + 1];
    };
    auto visit_set = [&](uint32_t set) {
      const Box& b = index_.set_box[set];
      if (strip_ && !in_strip(b)) return;
      if (!ratio_not_below(cur, area_, b, index_.set_area[set], threshold_)) return;
      const uint32_t end = index_.set_start[set + 1];
      uint32_t from = live_members_.first(index_.set_start[set], end, gone);
      if (from < end && index_.members[from] <= after) {
        const auto begin = index_.members.begin();
        from = static_cast<uint32_t>(std::upper_bound(begin + from, begin + end, after) - begin);
      }
      live_members_.for_each(from, end, gone, [&boxes](uint32_t j) { boxes[j].prob = 0; });
    };
    const uint32_t n = static_cast<uint32_t>(boxes.size());
    if (take_every()) {
      live_all_.for_each(after + 1, n, gone, visit);
      return;
    }
    // Boxes whose area is the negation of the current box's, and NaN areas.
    const auto& list = index_.by_area;
    const float key = -area_;
    auto lo =
        std::lower_bound(list.begin(), list.end(), key,
                         [](const std::pair<float, uint32_t>& e, float k) { return e.first < k; });
    auto hi =
        std::upper_bound(lo, list.end(), key,
                         [](float k, const std::pair<float, uint32_t>& e) { return k < e.first; });
    live_by_area_.for_each(static_cast<uint32_t>(lo - list.begin()),
                           static_cast<uint32_t>(hi - list.begin()), gone, visit);
    live_nan_.for_each(0, static_cast<uint32_t>(index_.nan_area.size()), gone, visit);
    if (!has_extent(cur)) return;
    // Grid boxes in reach, level by level, within the areas it can take.
    const double reach_x = reach(cur.x1, cur.x2);
    const double reach_y = reach(cur.y1, cur.y2);
    for (int level = 0; level < kLevels; ++level) {
      const AreaRange& range = index_.level_area[level];
      if (range.lo > range.hi || too_small(range) || too_large(range)) continue;
      LevelReach r;
      if (!level_reach(cur, reach_x, reach_y, level, &r)) continue;
      if (r.whole) {
        const EntryRange run = area_window(
            {&index_.by_level, index_.cell_start[r.first_cell], index_.cell_start[r.end_cell]});
        live_by_level_.for_each(run.from, run.to, set_gone, visit_set);
        continue;
      }
      for (int y = r.y0; y <= r.y1; ++y) {
        for (int x = r.x0; x <= r.x1; ++x) {
          const int cell = r.first_cell + y * r.side + x;
          if (index_.cell_start[cell] == index_.cell_start[cell + 1]) continue;
          if (too_small(index_.cell_area[cell])) continue;
          const EntryRange run =
              area_window({&index_.entries, index_.cell_start[cell], index_.cell_start[cell + 1]});
          live_entries_.for_each(run.from, run.to, set_gone, visit_set);
        }
      }
    }
  }

  // The area bounds of the current box: a grid box of area at most `small_`
  // or at least `large_` cannot be taken (with a margin far above rounding).
  void set_area(float area) {
    area_ = area;
    prune_ = threshold_ > 0 && area >= 1e-30f && area <= 1.0f;
    small_ = threshold_ * area * (1 - 1e-3);
    large_ = area / (threshold_ * (1 - 1e-3));
  }
  // The overlap along one axis that a box needs to be taken: threshold x
  // the current box's extent, less a slack far above the rounding of the
  // ratio's single-precision parts (0 when areas do not prune).
  double reach(float lo, float hi) const {
    return prune_ ? threshold_ * (1 - 2e-3) * static_cast<double>(hi - lo) : 0.0;
  }

  // Once the current box no longer changes, each named box can be checked
  // against that overlap at once.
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
  bool too_large(float area) const { return prune_ && area >= large_; }
  bool too_small(const AreaRange& r) const { return too_small(r.hi); }
  bool too_large(const AreaRange& r) const { return too_large(r.lo); }

  // The smallest index after `last` that a source names, or UINT32_MAX.
  uint32_t next_named(uint32_t last) {
    uint32_t j = pending_.first_from(last + 1);
    while (area_pos_ < area_end_ && index_.by_area[area_pos_].second <= last) ++area_pos_;
    if (area_pos_ < area_end_) j = std::min(j, index_.by_area[area_pos_].second);
    while (nan_pos_ < index_.nan_area.size() && index_.nan_area[nan_pos_] <= last) ++nan_pos_;
    if (nan_pos_ < index_.nan_area.size()) j = std::min(j, index_.nan_area[nan_pos_]);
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
    if (!has_extent(cur)) return;
    const double reach_x = reach(cur.x1, cur.x2);
    const double reach_y = reach(cur.y1, cur.y2);
    for (int level = 0; level < kLevels; ++level) {
      if (level_done_[level]) continue;
      const AreaRange& range = index_.level_area[level];
      if (range.lo > range.hi || too_small(range)) {
        level_done_[level] = true;
        continue;
      }
      if (too_large(range)) continue;  // tried again when the box grows
      LevelReach r;
      if (!level_reach(cur, reach_x, reach_y, level, &r)) continue;
      if (!level_touched_[level] && r.whole) {
        name_range(
            {&index_.by_level, index_.cell_start[r.first_cell], index_.cell_start[r.end_cell]},
            after);
        level_done_[level] = true;
        continue;
      }
      level_touched_[level] = true;
      for (int y = r.y0; y <= r.y1; ++y) {
        for (int x = r.x0; x <= r.x1; ++x) {
          const int cell = r.first_cell + y * r.side + x;
          if (visited_[cell] == walk_id_) continue;
          visited_[cell] = walk_id_;
          visit_cell(cell, after);
        }
      }
    }
  }

  // The cells of one level that can hold a box `cur` may take; `whole` when
  // they outnumber the level's boxes, so naming the level whole is cheaper.
  struct LevelReach {
    int side, first_cell, end_cell;
    int x0, x1, y0, y1;
    bool whole;
  };
  bool level_reach(const Box& cur, double reach_x, double reach_y, int level, LevelReach* r) const {
    const GridShape& grid = index_.grid;
    r->side = grid.side(level);
    const int widen = 1 << grid.split;  // 2^-L in cells
    if (!reach_cells(cur.x1, cur.x2, reach_x, r->side, widen, r->x0, r->x1) ||
        !reach_cells(cur.y1, cur.y2, reach_y, r->side, widen, r->y0, r->y1)) {
      return false;
    }
    r->first_cell = grid.offset(level);
    r->end_cell = grid.offset(level + 1);
    const uint32_t level_boxes = index_.cell_start[r->end_cell] - index_.cell_start[r->first_cell];
    r->whole = int64_t{r->x1 - r->x0 + 1} * (r->y1 - r->y0 + 1) > int64_t{level_boxes};
    return true;
  }

  // The cells along one axis that can hold the corner of a box `cur` may
  // take: above lo + reach - 2^-L (`widen` cells), at most hi - reach. False
  // when there are none.
  static bool reach_cells(float lo, float hi, double reach, int side, int widen, int& first,
                          int& last) {
    const double from = (static_cast<double>(lo) + reach) * side - 1e-9;
    const double to = (static_cast<double>(hi) - reach) * side + 1e-9;
    first = std::max(0, static_cast<int>(std::floor(from)) - widen);
    last = std::min(side - 1, static_cast<int>(std::floor(to)));
    return first <= last;
  }

  // A run of grid entries ordered by area: one cell's, or one level's.
  struct EntryRange {
    const std::vector<uint32_t>* list;
    uint32_t from, to;
  };

  void visit_cell(int cell, uint32_t after) {
    if (index_.cell_start[cell] == index_.cell_start[cell + 1]) return;
    if (too_small(index_.cell_area[cell])) return;
    name_range({&index_.entries, index_.cell_start[cell], index_.cell_start[cell + 1]}, after);
  }

  // The first position of `run` from `from` on whose area is not below
  // `bound`.
  uint32_t first_not_below(const EntryRange& run, uint32_t from, double bound) const {
    auto begin = run.list->begin();
    return static_cast<uint32_t>(
        std::lower_bound(begin + from, begin + run.to, bound,
                         [this](uint32_t s, double b) { return index_.set_area[s] < b; }) -
        begin);
  }

  // The part of `run` whose areas are neither too small nor too large.
  EntryRange area_window(EntryRange run) const {
    if (!prune_) return run;
    // Too small: area <= small_, i.e. not above it.
    const uint32_t lo = static_cast<uint32_t>(
        std::upper_bound(run.list->begin() + run.from, run.list->begin() + run.to, small_,
                         [this](double b, uint32_t s) { return b < index_.set_area[s]; }) -
        run.list->begin());
    return {run.list, lo, std::max(lo, first_not_below(run, lo, large_))};
  }

  // Names the entries of `run` after `after` whose areas are within reach.
  // While merging, the rest of a run with boxes too large is kept for when
  // the box grows.
  void name_range(EntryRange run, uint32_t after) {
    const EntryRange window = area_window(run);
    const uint32_t lo = window.from;
    const uint32_t hi = window.to;
    for (uint32_t p = lo; p < hi; ++p) consider((*run.list)[p], after);
    if (merge_ && hi < run.to) deferred_.push_back({run.list, hi, run.to});
  }

  // After the box grew: boxes that were too large for it may be in reach.
  void revisit_deferred(uint32_t after) {
    if (deferred_.empty()) return;
    std::vector<EntryRange> runs;
    runs.swap(deferred_);
    for (const EntryRange& run : runs) {
      if (too_large(index_.set_area[(*run.list)[run.from]])) {
        deferred_.push_back(run);
      } else {
        name_range(run, after);
      }
    }
  }

  // Points the area source at the boxes after `after` whose area is the
  // negation of the current box's.
  void seek_area(uint32_t after) {
    area_pos_ = area_end_ = 0;
    if (std::isnan(area_)) return;
    const auto& list = index_.by_area;
    const float key = -area_;
    auto lo =
        std::lower_bound(list.begin(), list.end(), key,
                         [](const std::pair<float, uint32_t>& e, float k) { return e.first < k; });
    auto hi =
        std::upper_bound(lo, list.end(), key,
                         [](float k, const std::pair<float, uint32_t>& e) { return k < e.first; });
    auto from = std::upper_bound(
        lo, hi, after,
        [](uint32_t a, const std::pair<float, uint32_t>& e) { return a < e.second; });
    area_pos_ = static_cast<size_t>(from - list.begin());
    area_end_ = static_cast<size_t>(hi - list.begin());
  }

  const OverlapIndex& index_;
  const double threshold_;
  IndexSet pending_;
  std::vector<uint32_t> visited_;  // walk id per cell
  uint32_t walk_id_ = 0;
  bool level_touched_[kLevels] = {};
  bool level_done_[kLevels] = {};
  std::vector<EntryRange> deferred_;
  const std::vector<Candidate>* boxes_ = nullptr;
  bool strip_ = false;
  double strip_x1_max_ = 0, strip_x2_min_ = 0, strip_y1_max_ = 0, strip_y2_min_ = 0;
  float area_ = 0;
  bool merge_ = false;
  bool prune_ = false;
  double small_ = 0, large_ = 0;
  size_t area_pos_ = 0, area_end_ = 0, nan_pos_ = 0;
  uint32_t walked_ = 0;  // boxes up to this one are never compared again
  LiveList live_entries_, live_by_level_, live_by_area_, live_nan_, live_all_, live_members_;
  // Per set: the version of the current box it was last compared with, and
  // whether that box took it; sets not taken since the box last changed.
  std::vector<uint32_t> set_seen_;
  std::vector<bool> set_taken_;
  uint32_t version_ = 0;
  std::vector<uint32_t> parked_;
  Box cur_ = {0, 0, 0, 0};  // the walk's current box, for the sets named
  // Per set: the walk its cursor belongs to, and the cursor in `members`.
  std::vector<uint32_t> cursor_walk_;
  std::vector<uint32_t> cursor_;
};

// The grid covers the unit square; the decoders clamp into it, but a box
// with extent outside it would escape the grid.
bool index_holds(const std::vector<Candidate>& boxes) {
  if (boxes.size() >= std::numeric_limits<uint32_t>::max()) return false;
  for (const Candidate& c : boxes) {
    Box b = box_of(c);
    if (has_extent(b) && !in_unit_square(b)) return false;
  }
  return true;
}

}  // namespace

bool walk_indexed(std::vector<Candidate>& boxes, double threshold, bool merge, int grid_split,
                  std::vector<Survivor>& survivors) {
  if (!index_holds(boxes)) return false;
  if (boxes.empty()) return true;
  OverlapIndex index;
  build_index(boxes, grid_split, index);
  const uint32_t n = static_cast<uint32_t>(boxes.size());
  IndexedWalk walker(index, threshold, n);
  for (uint32_t i = 0; i < n; ++i) {
    if (boxes[i].prob == 0) continue;
    Box cur;
    const bool took = walker.run(boxes, i, merge, cur);
    survivors.push_back({i, cur, took});
  }
  return true;
}

}  // namespace yolo
}  // namespace ai
}  // namespace kestrom
