#pragma once
// Halo lists, buffers and exchange schedule of the parallel halo exchange.
//
// Face-neighbour lists (`exchange`): one entry per quadrature point of every face whose
// neighbour another process owns; per partner the receive list (in the receiver's order: own
// cell, face, point ascending) and the send list, which follows the partner's receive order.
// Stencil-halo lists (`recex`): one entry per cell; per partner the cells received (ascending
// global number) and the own cells sent, in the same order.
//
// Indices are 0-based and -1 means none; ranks are those of MPI_COMM_WORLD. Partners stand in
// ascending rank in every array; the own rank is never a partner; an empty array means no
// partner.
#include <array>
#include <cstddef>
#include <vector>

namespace declaration {

// One partner of a face-neighbour list. Lists kept for the run fill partner_rank,
// partner_count and nreceive (receive) or ncells, face, point, cells (send); the set-up twins
// fill halo_global, inner_global, recv_point (receive) or send_global, point, partner_global
// (send).
struct exchange {
  int partner_rank = -1;
  int partner_count = 0;
  std::vector<int> send_global;     // send twin: own cell sent (global number)
  int ncells = 0;                   // send list: entries sent
  int nreceive = 0;                 // receive list: entries received
  std::vector<int> halo_global;     // receive twin: neighbour cell (global number)
  std::vector<int> inner_global;    // receive twin: own cell (global number)
  std::vector<int> recv_point;      // receive twin: point number on the face
  std::vector<int> face;            // send list: face of the own cell
  std::vector<int> point;           // send list and twin: point number on that face
  std::vector<int> partner_global;  // send twin: partner's cell across the face
  std::vector<int> cells;           // send list: own cell sent (local number)
};

// One partner of a stencil-halo list. Kept lists: partner_rank, partner_count, nreceive
// (receive) or ncells, cells (send); twins: halo_global, shape (receive) or send_global,
// shape (send).
struct recex {
  int partner_rank = -1;
  int partner_count = 0;
  std::vector<int> send_global;  // send twin: own cell requested (global number)
  int ncells = 0;                // send list: cells sent
  int nreceive = 0;              // receive list: cells received
  std::vector<int> halo_global;  // receive twin: halo cell (global number, ascending)
  std::vector<int> shape;        // both twins: shape code of the entry's cell
  std::vector<int> cells;        // send list: own cell sent (local number)
};

// A real table of rows x cols, one row contiguous (row r, column v at r * cols + v); a halo
// message carries the whole table.
struct HaloTable {
  std::vector<double> data;
  int rows = 0, cols = 0;
  void allocate(int r, int c, double fill = 0.0) {
    rows = r > 0 ? r : 0;
    cols = c > 0 ? c : 0;
    data.assign(static_cast<std::size_t>(rows) * cols, fill);
  }
  double& operator()(int r, int v) { return data[static_cast<std::size_t>(r) * cols + v]; }
  double operator()(int r, int v) const { return data[static_cast<std::size_t>(r) * cols + v]; }
  double* row(int r) { return data.data() + static_cast<std::size_t>(r) * cols; }
  const double* row(int r) const { return data.data() + static_cast<std::size_t>(r) * cols; }
  std::size_t size() const { return data.size(); }
};

// Stencil-halo values of one partner: sol(i, v) is value v of the i-th cell of this process's
// list for the partner (mean flow, then turbulence and passive scalars).
struct StencilSolutionBuffer {
  int partner_rank = -1;
  HaloTable sol;
};

// Face-point values of one partner: one row per face-point entry of this process's list for
// the partner. values: reconstructed values (and gradients); flags: MOOD troubled flag of the
// entry's cell; nodes: node numbers of the entry's face (4 in 3-D, -1 for a triangle's fourth;
// 2 in 2-D).
//
// The columns of `values` lie in up to kFaceBlocks column blocks, one per face-storage
// component (conserved values; turbulence and passive-scalar values; gradients; their
// turbulence twins): block b holds columns block_first[b] .. block_first[b + 1] - 1 of every row
// as rows x width values, rows contiguous, after the blocks before it. A table of one block (the
// default, and every table without turbulence or gradients) is plain row-major. Each block
// travels as its own message, so that a block whose rows lie contiguous in the face storage is
// sent from there without packing.
constexpr int kFaceBlocks = 4;
struct FaceValueBuffer {
  int partner_rank = -1;
  HaloTable values;
  HaloTable flags;
  std::vector<int> nodes;
  int node_cols = 0;
  std::array<int, kFaceBlocks + 1> block_first{};  // all zero: one block of values.cols
  // Send buffers: the face-storage row of every send row (pack_rows), the first of them when
  // the rows are one block of the storage in send order (pack_block, else -1), and the stamp of
  // the face layout they were taken from; set by the exchange schedule once the face storage
  // exists. A column block whose rows are one storage component's, in a block of the storage,
  // is sent in place and its part of `values` stays unused.
  std::vector<std::size_t> pack_rows;
  long long pack_block = -1;
  unsigned long long pack_stamp = 0;
  int& node(int r, int k) { return nodes[static_cast<std::size_t>(r) * node_cols + k]; }

  // Lays the columns of `values` out in blocks of the given widths (their sum is values.cols).
  void set_blocks(const std::array<int, kFaceBlocks>& widths) {
    block_first[0] = 0;
    for (int b = 0; b < kFaceBlocks; ++b) block_first[b + 1] = block_first[b] + widths[b];
  }
  int block_width(int b) const {
    if (block_first[kFaceBlocks] == 0) return b == 0 ? values.cols : 0;
    return block_first[b + 1] - block_first[b];
  }
  // Row r of column block b (its block_width(b) values).
  double* block_row(int b, int r) {
    return values.data.data() + block_offset(b) + static_cast<std::size_t>(r) * block_width(b);
  }
  const double* block_row(int b, int r) const {
    return values.data.data() + block_offset(b) + static_cast<std::size_t>(r) * block_width(b);
  }
  // Row r of the conserved values (block 0; the whole row of a table of one block).
  const double* row(int r) const { return block_row(0, r); }
  // Column v of row r, whatever the blocks.
  double value(int r, int v) const {
    int b = 0;
    while (b + 1 < kFaceBlocks && block_width(b) <= v - first_column(b)) ++b;
    return block_row(b, r)[v - first_column(b)];
  }

 private:
  int first_column(int b) const { return block_first[kFaceBlocks] == 0 ? (b == 0 ? 0 : values.cols) : block_first[b]; }
  std::size_t block_offset(int b) const { return static_cast<std::size_t>(values.rows) * first_column(b); }
};

// Vertex coordinates of the stencil-halo cells of one partner: coords(k, v, d) is coordinate d
// of vertex v of the k-th cell of the list; slots beyond the cell's vertex count hold -tolbig.
struct exchange_cord {
  int partner_rank = -1;
  std::vector<double> coords;
  int ncells = 0, nvert = 0, ndim = 0;
  double& operator()(int k, int v, int d) {
    return coords[(static_cast<std::size_t>(k) * nvert + v) * ndim + d];
  }
  double operator()(int k, int v, int d) const {
    return coords[(static_cast<std::size_t>(k) * nvert + v) * ndim + d];
  }
};

// Centres and cell values behind the face-point entries of one partner (one row per entry).
struct SolutionBuffer {
  int partner_rank = -1;
  HaloTable centres;  // dims columns
  HaloTable sol;      // nof_variables + turbulenceequations + passivescalar columns
};

// Face-neighbour lists (kept) and their set-up twins.
extern std::vector<exchange> iexchanger, iexchanges;
extern std::vector<exchange> iexchanger1, iexchanges1;

// Stencil-halo lists (kept) and their set-up twins.
extern std::vector<recex> irecexr, irecexs;
extern std::vector<recex> irecexr1, irecexs1;

// Buffers, one per record of the list they follow and in its order.
extern std::vector<exchange_cord> iexcordr, iexcords;            // irecexr, irecexs
extern std::vector<StencilSolutionBuffer> iexsolhir, iexsolhis;  // irecexr, irecexs
extern std::vector<FaceValueBuffer> iexboundhir, iexboundhis;    // iexchanger, iexchanges
extern std::vector<FaceValueBuffer> iexboundhirr, iexboundhiss;  // face nodes
extern std::vector<FaceValueBuffer> iexboundhiri, iexboundhisi;  // implicit increments
extern std::vector<SolutionBuffer> solchanger, solchanges;       // iexchanger, iexchanges

// Exchange schedule: one row per stencil-halo partner in ascending rank: position in irecexs
// (-1 when nothing is sent), position in irecexr (-1 when nothing is received), partner rank.
extern std::vector<std::array<int, 3>> jtot;
extern int jtotal;

// Interior cells (every face has a neighbour on this process) and boundary cells, ascending.
extern std::vector<int> el_int, el_bnd;
extern int nof_interior, nof_bounded;

}  // namespace declaration
