// Munkres (Hungarian) assignment for rectangular float cost matrices: a
// minimum-cost matching in which the smaller side is matched completely.
// The pose decoder pairs limb ends with it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kestrom {
namespace ai {

// Rows of costs. Only the top-left nrows x ncols block of a (possibly larger)
// matrix takes part; the solver rewrites that block in place.
using CostMatrix = std::vector<std::vector<float>>;

// A matching between rows and columns; -1 marks a free row or column.
struct PairGraph {
  int32_t nrows = 0;
  int32_t ncols = 0;
  std::vector<int32_t> rows;  // nrows: the column paired with each row
  std::vector<int32_t> cols;  // ncols: the row paired with each column
};

// Which lines of the matrix are covered.
struct CoverTable {
  int32_t nrows = 0;
  int32_t ncols = 0;
  std::vector<uint8_t> row_covered;
  std::vector<uint8_t> col_covered;
};

PairGraph make_pair_graph(int32_t nrows, int32_t ncols);
// Writes exactly rows[i] = j and cols[j] = i; earlier partners keep their
// entries (the prime graph relies on that).
void pair_graph_pair(PairGraph& graph, int32_t i, int32_t j);
void pair_graph_unpair(PairGraph& graph, int32_t i, int32_t j);
void pair_graph_reset(PairGraph& graph);

CoverTable make_cover_table(int32_t nrows, int32_t ncols);
void cover_table_clear(CoverTable& cover);

// Solves the nrows x ncols block of `cost`; `star_graph` must be of that size
// and holds the matching on return, the block its reduced form. False when
// the run was cut short, which only non-finite or overflowing costs cause;
// `star_graph` is then a valid, possibly incomplete matching.
bool munkres_algorithm(CostMatrix& cost, PairGraph& star_graph, int32_t nrows, int32_t ncols);

// The same solver for the decoder's small blocks: the nrows x ncols block of
// a flat matrix with `stride` floats per row, both sides at most
// kMunkresFlatMax. It runs the same steps in the same scan orders with the
// same float operations on every cell, so it ends with the same matching and
// the same reduced block as munkres_algorithm (also when the step budget cuts
// it short), but keeps the covers and the zeros of each row as bit masks.
// row_match[i] receives the column starred in row i, or -1. False when the
// sizes do not fit (nothing is then written) or the run was cut short.
constexpr int32_t kMunkresFlatMax = 32;
bool munkres_flat(float* cost, int32_t stride, int32_t nrows, int32_t ncols, int32_t* row_match);

// The steps, exposed for the tests.
void subtract_minimum_row(CostMatrix& cost, int32_t nrows, int32_t ncols);
void subtract_minimum_column(CostMatrix& cost, int32_t nrows, int32_t ncols);
void munkresStep1(const CostMatrix& cost, PairGraph& star_graph, int32_t nrows, int32_t ncols);
bool munkresStep2(const PairGraph& star_graph, CoverTable& cover);
bool munkresStep3(const CostMatrix& cost, const PairGraph& star_graph, PairGraph& prime_graph,
                  CoverTable& cover, std::pair<int32_t, int32_t>& p, int32_t nrows, int32_t ncols);
void munkresStep4(PairGraph& star_graph, PairGraph& prime_graph, CoverTable& cover,
                  std::pair<int32_t, int32_t> p);
void munkresStep5(CostMatrix& cost, const CoverTable& cover, int32_t nrows, int32_t ncols);

}  // namespace ai
}  // namespace kestrom
