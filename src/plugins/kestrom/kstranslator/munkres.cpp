#include "munkres.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace kestrom {
namespace ai {

// Negative sizes become 0, so the casts to size_t cannot wrap into huge allocations.
PairGraph make_pair_graph(int32_t nrows, int32_t ncols) {
  PairGraph graph;
  graph.nrows = std::max<int32_t>(nrows, 0);
  graph.ncols = std::max<int32_t>(ncols, 0);
  graph.rows.assign(static_cast<size_t>(graph.nrows), -1);
  graph.cols.assign(static_cast<size_t>(graph.ncols), -1);
  return graph;
}

void pair_graph_pair(PairGraph& graph, int32_t i, int32_t j) {
  graph.rows[i] = j;
  graph.cols[j] = i;
}

void pair_graph_unpair(PairGraph& graph, int32_t i, int32_t j) {
  graph.rows[i] = -1;
  graph.cols[j] = -1;
}

void pair_graph_reset(PairGraph& graph) {
  std::fill(graph.rows.begin(), graph.rows.end(), -1);
  std::fill(graph.cols.begin(), graph.cols.end(), -1);
}

CoverTable make_cover_table(int32_t nrows, int32_t ncols) {
  CoverTable cover;
  cover.nrows = std::max<int32_t>(nrows, 0);
  cover.ncols = std::max<int32_t>(ncols, 0);
  cover.row_covered.assign(static_cast<size_t>(cover.nrows), 0);
  cover.col_covered.assign(static_cast<size_t>(cover.ncols), 0);
  return cover;
}

void cover_table_clear(CoverTable& cover) {
  std::fill(cover.row_covered.begin(), cover.row_covered.end(), 0);
  std::fill(cover.col_covered.begin(), cover.col_covered.end(), 0);
}

void subtract_minimum_row(CostMatrix& cost, int32_t nrows, int32_t ncols) {
  for (int32_t i = 0; i < nrows; ++i) {
    std::vector<float>& row = cost[i];
    float min = row[0];
    for (int32_t j = 1; j < ncols; ++j) {
      if (row[j] < min) min = row[j];
    }
    for (int32_t j = 0; j < ncols; ++j) row[j] -= min;
  }
}

void subtract_minimum_column(CostMatrix& cost, int32_t nrows, int32_t ncols) {
  for (int32_t j = 0; j < ncols; ++j) {
    float min = cost[0][j];
    for (int32_t i = 1; i < nrows; ++i) {
      if (cost[i][j] < min) min = cost[i][j];
    }
    for (int32_t i = 0; i < nrows; ++i) cost[i][j] -= min;
  }
}

// Greedy in row order, so the result may be too small: {{0, 0}, {0, 5}} gets only the star (0, 0),
// and the main loop must find the second one.
void munkresStep1(const CostMatrix& cost, PairGraph& star_graph, int32_t nrows, int32_t ncols) {
  for (int32_t i = 0; i < nrows; ++i) {
    for (int32_t j = 0; j < ncols; ++j) {
      if (cost[i][j] == 0.0f && star_graph.rows[i] < 0 && star_graph.cols[j] < 0) {
        pair_graph_pair(star_graph, i, j);
      }
    }
  }
}

// Only sets covers, so it needs a cleared table. The smaller side decides: a 2 x 5 block is
// complete with two stars.
bool munkresStep2(const PairGraph& star_graph, CoverTable& cover) {
  int32_t count = 0;
  for (int32_t j = 0; j < star_graph.ncols; ++j) {
    if (star_graph.cols[j] >= 0) {
      cover.col_covered[j] = 1;
      ++count;
    }
  }
  return count >= std::min(star_graph.nrows, star_graph.ncols);
}

bool munkresStep3(const CostMatrix& cost, const PairGraph& star_graph, PairGraph& prime_graph,
                  CoverTable& cover, std::pair<int32_t, int32_t>& p, int32_t nrows, int32_t ncols) {
  for (int32_t i = 0; i < nrows; ++i) {
    for (int32_t j = 0; j < ncols; ++j) {
      // Re-read per cell: covering row i or uncovering a column changes what
      // the rest of the scan may take.
      if (cover.row_covered[i] || cover.col_covered[j] || cost[i][j] != 0.0f) continue;
      pair_graph_pair(prime_graph, i, j);
      int32_t star_col = star_graph.rows[i];
      if (star_col < 0) {
        p = {i, j};
        return true;
      }
      cover.row_covered[i] = 1;
      // The opened column may hold a zero in a row already scanned. It is missed in this pass;
      // step 5 then finds a minimum of 0, changes nothing, and the next call primes it.
      cover.col_covered[star_col] = 0;
    }
  }
  return false;
}

// Flips an alternating path that starts at p, a prime without a star in its row. With {{0, 0}, {0,
// 5}}, star (0, 0), prime (0, 1) and p = (1, 0), the star moves to (1, 0), then (0, 1) is starred:
// one star becomes two.
void munkresStep4(PairGraph& star_graph, PairGraph& prime_graph, CoverTable& cover,
                  std::pair<int32_t, int32_t> p) {
  // The path visits each row at most once; the bound only guards the
  // structure against misuse.
  for (int32_t hops = 0; hops <= star_graph.nrows; ++hops) {
    int32_t r = star_graph.cols[p.second];
    if (r < 0) break;
    // Unpairing must come first, since afterwards it would wipe the new entry in cols[p.second].
    pair_graph_unpair(star_graph, r, p.second);
    pair_graph_pair(star_graph, p.first, p.second);
    int32_t prime_col = prime_graph.rows[r];
    if (prime_col < 0) {
      p = {-1, -1};
      break;
    }
    p = {r, prime_col};
  }
  if (p.first >= 0) pair_graph_pair(star_graph, p.first, p.second);
  cover_table_clear(cover);
  pair_graph_reset(prime_graph);
}

// Net effect: uncovered cells lose m, cells covered twice gain m, the others keep their value. A
// zero in a covered row and open column goes to m and back to 0, so current stars and primes stay
// on zeros.
void munkresStep5(CostMatrix& cost, const CoverTable& cover, int32_t nrows, int32_t ncols) {
  bool found = false;
  float m = 0.0f;
  for (int32_t i = 0; i < nrows; ++i) {
    if (cover.row_covered[i]) continue;
    for (int32_t j = 0; j < ncols; ++j) {
      if (cover.col_covered[j]) continue;
      if (!found || cost[i][j] < m) {
        m = cost[i][j];
        found = true;
      }
    }
  }
  if (!found) return;
  for (int32_t i = 0; i < nrows; ++i) {
    if (!cover.row_covered[i]) continue;
    for (int32_t j = 0; j < ncols; ++j) cost[i][j] += m;
  }
  for (int32_t j = 0; j < ncols; ++j) {
    if (cover.col_covered[j]) continue;
    for (int32_t i = 0; i < nrows; ++i) cost[i][j] -= m;
  }
}

bool munkres_algorithm(CostMatrix& cost, PairGraph& star_graph, int32_t nrows, int32_t ncols) {
  if (nrows < 0 || ncols < 0 || star_graph.nrows != nrows || star_graph.ncols != ncols ||
      static_cast<int32_t>(star_graph.rows.size()) != nrows ||
      static_cast<int32_t>(star_graph.cols.size()) != ncols ||
      cost.size() < static_cast<size_t>(nrows)) {
    return false;
  }
  for (int32_t i = 0; i < nrows; ++i) {
    if (cost[i].size() < static_cast<size_t>(ncols)) return false;
  }

  PairGraph prime_graph = make_pair_graph(nrows, ncols);
  CoverTable cover = make_cover_table(nrows, ncols);
  pair_graph_reset(star_graph);

  // Only lines that a complete matching must use may be reduced: a constant taken from an optional
  // line would favour it. Square blocks qualify both ways. The size guards protect the reads of
  // the first element.
  if (nrows <= ncols && ncols > 0) subtract_minimum_row(cost, nrows, ncols);
  if (ncols <= nrows && nrows > 0) subtract_minimum_column(cost, nrows, ncols);
  munkresStep1(cost, star_graph, nrows, ncols);

  // On finite costs step 3 runs at most k + 1 times per added star, so this
  // budget is never reached there. NaN never compares equal to zero and
  // inf - inf is NaN, so such costs could otherwise keep steps 3 and 5
  // alternating for ever.
  const int64_t k = std::min(nrows, ncols);
  // For k = 3 this allows 16 calls of step 3.
  int64_t step3_budget = k * (k + 2) + 1;
  while (!munkresStep2(star_graph, cover)) {
    std::pair<int32_t, int32_t> p{-1, -1};
    for (;;) {
      if (step3_budget-- <= 0) return false;
      if (munkresStep3(cost, star_graph, prime_graph, cover, p, nrows, ncols)) break;
      munkresStep5(cost, cover, nrows, ncols);
    }
    munkresStep4(star_graph, prime_graph, cover, p);
  }
  return true;
}

namespace {

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

// The run works on its own copy of the block, rows padded to 32 floats, so
// that whole rows go four cells at a time; the padding is never read back
// and its zero bits are masked off.
constexpr int32_t kFlatStride = kMunkresFlatMax;

inline Floats4 load4(const float* p) {
  Floats4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float* p, const Floats4& v) { std::memcpy(p, &v, sizeof v); }

// Bit l set where lane l of `lanes` is set (all ones).
inline uint32_t lane_bits(const Ints4& lanes) {
  const Ints4 weights = {1, 2, 4, 8};
  const Ints4 w = lanes & weights;
  return static_cast<uint32_t>(w[0] | w[1] | w[2] | w[3]);
}

// State of one flat run. Bit j of a column mask stands for column j, bit i
// of a row mask for row i.
struct FlatRun {
  alignas(16) std::array<float, kFlatStride * kFlatStride> cells;
  int32_t nrows;
  int32_t ncols;
  int32_t vectors;  // four-cell groups per row
  uint32_t valid_rows;
  uint32_t valid_cols;
  std::array<uint32_t, kMunkresFlatMax> zeros;  // per row: columns exactly 0.0
  std::array<int32_t, kMunkresFlatMax> star_of_row;
  std::array<int32_t, kMunkresFlatMax> star_of_col;
  std::array<int32_t, kMunkresFlatMax> prime_of_row;
  uint32_t starred_cols = 0;
  uint32_t row_covered = 0;
  uint32_t col_covered = 0;

  float* row(int32_t i) { return cells.data() + static_cast<size_t>(i) * kFlatStride; }

  void update_zeros(int32_t i) {
    const float* r = row(i);
    const Floats4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t bits = 0;
    for (int32_t v = 0; v < vectors; ++v) bits |= lane_bits(load4(r + 4 * v) == zero) << (4 * v);
    zeros[i] = bits & valid_cols;
  }
};

inline uint32_t low_mask(int32_t n) { return n >= 32 ? ~0u : (1u << n) - 1u; }

int32_t lowest_bit(uint32_t bits) { return __builtin_ctz(bits); }

void flat_star(FlatRun& run, int32_t i, int32_t j) {
  run.star_of_row[i] = j;
  run.star_of_col[j] = i;
  run.starred_cols |= 1u << j;
}

void flat_unstar(FlatRun& run, int32_t i, int32_t j) {
  run.star_of_row[i] = -1;
  run.star_of_col[j] = -1;
  run.starred_cols &= ~(1u << j);
}

// Step 3: one prime per uncovered row at most, since priming a row with a
// star covers it; the first uncovered zero of a row is its lowest bit.
bool flat_step3(FlatRun& run, std::pair<int32_t, int32_t>& p) {
  for (int32_t i = 0; i < run.nrows; ++i) {
    if (run.row_covered & (1u << i)) continue;
    const uint32_t open = run.zeros[i] & ~run.col_covered;
    if (open == 0) continue;
    const int32_t j = lowest_bit(open);
    run.prime_of_row[i] = j;
    const int32_t star_col = run.star_of_row[i];
    if (star_col < 0) {
      p = {i, j};
      return true;
    }
    run.row_covered |= 1u << i;
    run.col_covered &= ~(1u << star_col);
  }
  return false;
}

// The smallest uncovered cost with the bits the row-major scan "first cell,
// then every strictly smaller one" ends with: NaN when the first cell is
// NaN (nothing compares smaller), else the least value, and among zeros of
// both signs the first one. False when no cell is uncovered.
bool flat_minimum(FlatRun& run, float& m) {
  const uint32_t open_rows = ~run.row_covered & run.valid_rows;
  const uint32_t open_cols = ~run.col_covered & run.valid_cols;
  if (open_rows == 0 || open_cols == 0) return false;
  const float first = run.row(lowest_bit(open_rows))[lowest_bit(open_cols)];
  if (std::isnan(first)) {
    m = first;
    return true;
  }
  const float inf = std::numeric_limits<float>::infinity();
  const Floats4 infs = {inf, inf, inf, inf};
  std::array<Ints4, kFlatStride / 4> open_lanes;
  for (int32_t v = 0; v < run.vectors; ++v) {
    const uint32_t bits = open_cols >> (4 * v);
    open_lanes[v] =
        Ints4{-static_cast<int32_t>(bits & 1u), -static_cast<int32_t>((bits >> 1) & 1u),
              -static_cast<int32_t>((bits >> 2) & 1u), -static_cast<int32_t>((bits >> 3) & 1u)};
  }
  // A covered cell reads as +inf, which is never smaller; neither is NaN.
  Floats4 least = {first, first, first, first};
  for (uint32_t rows = open_rows; rows != 0; rows &= rows - 1) {
    const float* r = run.row(lowest_bit(rows));
    for (int32_t v = 0; v < run.vectors; ++v) {
      const Floats4 x = open_lanes[v] ? load4(r + 4 * v) : infs;
      least = x < least ? x : least;
    }
  }
  m = least[0];
  for (int l = 1; l < 4; ++l) {
    if (least[l] < m) m = least[l];
  }
  // Equal values other than zeros have equal bits; for zeros take the first.
  if (m == 0.0f) {
    for (uint32_t rows = open_rows; rows != 0; rows &= rows - 1) {
      const int32_t i = lowest_bit(rows);
      const uint32_t hits = run.zeros[i] & open_cols;
      if (hits != 0) {
        m = run.row(i)[lowest_bit(hits)];
        break;
      }
    }
  }
  return true;
}

// Step 5 with the reference's operations per cell: a covered row's cells
// gain m, then every uncovered column's cells lose m. Subtracting +0.0 from
// a covered column's cell leaves its bits as they are.
void flat_step5(FlatRun& run) {
  float m = 0.0f;
  if (!flat_minimum(run, m)) return;
  const Floats4 gain = {m, m, m, m};
  std::array<Floats4, kFlatStride / 4> lose;
  for (int32_t v = 0; v < run.vectors; ++v) {
    for (int l = 0; l < 4; ++l) lose[v][l] = (run.col_covered >> (4 * v + l)) & 1u ? 0.0f : m;
  }
  for (int32_t i = 0; i < run.nrows; ++i) {
    float* r = run.row(i);
    if (run.row_covered & (1u << i)) {
      for (int32_t v = 0; v < run.vectors; ++v) store4(r + 4 * v, load4(r + 4 * v) + gain);
    }
    for (int32_t v = 0; v < run.vectors; ++v) store4(r + 4 * v, load4(r + 4 * v) - lose[v]);
    run.update_zeros(i);
  }
}

void flat_step4(FlatRun& run, std::pair<int32_t, int32_t> p) {
  for (int32_t hops = 0; hops <= run.nrows; ++hops) {
    const int32_t r = run.star_of_col[p.second];
    if (r < 0) break;
    flat_unstar(run, r, p.second);
    flat_star(run, p.first, p.second);
    const int32_t prime_col = run.prime_of_row[r];
    if (prime_col < 0) {
      p = {-1, -1};
      break;
    }
    p = {r, prime_col};
  }
  if (p.first >= 0) flat_star(run, p.first, p.second);
  run.row_covered = 0;
  run.col_covered = 0;
  run.prime_of_row.fill(-1);
}

}  // namespace

bool munkres_flat(float* cost, int32_t stride, int32_t nrows, int32_t ncols, int32_t* row_match) {
  if ((row_match == nullptr && nrows > 0) || (cost == nullptr && nrows > 0 && ncols > 0) ||
      nrows < 0 || ncols < 0 || nrows > kMunkresFlatMax || ncols > kMunkresFlatMax ||
      stride < ncols) {
    return false;
  }
  FlatRun run;
  run.nrows = nrows;
  run.ncols = ncols;
  run.vectors = (ncols + 3) / 4;
  run.valid_rows = low_mask(nrows);
  run.valid_cols = low_mask(ncols);
  run.star_of_row.fill(-1);
  run.star_of_col.fill(-1);
  run.prime_of_row.fill(-1);
  run.cells.fill(0.0f);
  for (int32_t i = 0; i < nrows && ncols > 0; ++i) {
    std::memcpy(run.row(i), cost + static_cast<size_t>(i) * stride, sizeof(float) * ncols);
  }

  if (nrows <= ncols && ncols > 0) {
    for (int32_t i = 0; i < nrows; ++i) {
      float* row = run.row(i);
      float min = row[0];
      for (int32_t j = 1; j < ncols; ++j) {
        if (row[j] < min) min = row[j];
      }
      for (int32_t j = 0; j < ncols; ++j) row[j] -= min;
    }
  }
  if (ncols <= nrows && nrows > 0) {
    for (int32_t j = 0; j < ncols; ++j) {
      float min = run.row(0)[j];
      for (int32_t i = 1; i < nrows; ++i) {
        if (run.row(i)[j] < min) min = run.row(i)[j];
      }
      for (int32_t i = 0; i < nrows; ++i) run.row(i)[j] -= min;
    }
  }
  for (int32_t i = 0; i < nrows; ++i) run.update_zeros(i);

  // Step 1: the first zero of each row whose column has no star yet.
  for (int32_t i = 0; i < nrows; ++i) {
    const uint32_t open = run.zeros[i] & ~run.starred_cols;
    if (open != 0) flat_star(run, i, lowest_bit(open));
  }

  bool complete = true;
  const int64_t k = std::min(nrows, ncols);
  int64_t step3_budget = k * (k + 2) + 1;
  for (;;) {
    // Step 2.
    run.col_covered |= run.starred_cols;
    if (__builtin_popcount(run.starred_cols) >= k) break;
    std::pair<int32_t, int32_t> p{-1, -1};
    bool primed = false;
    while (step3_budget-- > 0) {
      if (flat_step3(run, p)) {
        primed = true;
        break;
      }
      flat_step5(run);
    }
    if (!primed) {
      complete = false;
      break;
    }
    flat_step4(run, p);
  }
  for (int32_t i = 0; i < nrows; ++i) {
    row_match[i] = run.star_of_row[i];
    if (ncols > 0)
      std::memcpy(cost + static_cast<size_t>(i) * stride, run.row(i), sizeof(float) * ncols);
  }
  return complete;
}

}  // namespace ai
}  // namespace kestrom
