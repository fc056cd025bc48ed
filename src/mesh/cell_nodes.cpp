// Rebuilding every cell's node list from the faces that name it, and the boundary-code table.
#include <algorithm>
#include <string>

#include "driver/fatal.hpp"
#include "mesh/translate.hpp"

namespace translate {

namespace {

using Slot = std::array<std::int32_t, 4>;

// Faces of each rebuilt shape as positions into its distinct vertex list, in the sense in which
// they are stored for the cell (the same sense as the base face, slot 1 of the rebuilding).
struct FaceTable {
  int n_vertices;
  int n_faces;
  // Node count of each face; entries from n_faces on are 0 and are not read.
  int size[6];
  // Row f holds positions into the vertex list. Only its first size[f] entries count, the rest are
  // zero filler.
  int pos[6][4];
};

// Positions 4 to 7 sit across from 0 to 3 along the edges 0-4, 1-5, 2-6 and 3-7. Two faces that
// share an edge run along it in opposite directions, which is why the far face reads 4, 7, 6, 5
// and not 4, 5, 6, 7.
const FaceTable kHexFaces{8, 6, {4, 4, 4, 4, 4, 4},
                     {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}}};
const FaceTable kTetFaces{4, 4, {3, 3, 3, 3, 0, 0}, {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}}};
const FaceTable kPyrFaces{5, 5, {4, 3, 3, 3, 3, 0},
                     {{0, 1, 2, 3}, {0, 4, 1}, {1, 4, 2}, {2, 4, 3}, {3, 4, 0}}};
const FaceTable kPrismFaces{6, 5, {3, 3, 4, 4, 4, 0},
                       {{0, 1, 2}, {3, 5, 4}, {0, 3, 4, 1}, {1, 4, 5, 2}, {2, 5, 3, 0}}};
// In 2-D the faces are directed edges; the last one closes the ring back to position 0.
const FaceTable kQuadFaces{4, 4, {2, 2, 2, 2, 0, 0}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}};
const FaceTable kTriFaces{3, 3, {2, 2, 2, 0, 0, 0}, {{0, 1}, {1, 2}, {2, 0}}};

// Any value without a case gets the prism table, so callers test the range 1 to 6 first.
const FaceTable& table_of(int cell_type) {
  switch (cell_type) {
    case kTriangle: return kTriFaces;
    case kTetrahedron: return kTetFaces;
    case kQuadrilateral: return kQuadFaces;
    case kHexahedron: return kHexFaces;
    case kPyramid: return kPyrFaces;
    default: return kPrismFaces;
  }
}

int slot_width(int cell_type) { return cell_type == kTriangle || cell_type == kQuadrilateral ? 2 : 4; }

// Unused trailing positions of a slot are 0, so the count stops at the first zero. With width 2
// the last two positions are not looked at.
int slot_size(const Slot& s, int width) {
  int n = 0;
  while (n < width && s[n] != 0) ++n;
  return n;
}

bool contains(const Slot& s, int n, std::int32_t node) {
  for (int k = 0; k < n; ++k) {
    if (s[k] == node) return true;
  }
  return false;
}

// Two faces are the same when one is a cyclic rotation of the other.
bool same_cycle(const std::int32_t* a, const std::int32_t* b, int n) {
  // A rotation by one would make an edge equal to its own reverse, so both ends are compared in
  // place.
  if (n == 2) return a[0] == b[0] && a[1] == b[1];  // an edge has a direction
  // {1, 2, 3} matches {3, 1, 2} at shift 1, but no shift matches {1, 3, 2}: a face listed in the
  // reverse sense counts as different.
  for (int shift = 0; shift < n; ++shift) {
    bool equal = true;
    for (int k = 0; k < n && equal; ++k) equal = a[k] == b[(k + shift) % n];
    if (equal) return true;
  }
  return false;
}

// Must not return: the code after a failed search would index with -1 or use a node that was not
// found.
[[noreturn]] void bad_cell(std::int64_t cell, int cell_type, const std::string& why) {
  library::fatal("grid.msh: cell " + std::to_string(cell) + ": its faces do not form a " +
                 cell_type_name(cell_type) + " (" + why + ")");
}

}  // namespace

int cell_type_faces(int cell_type) {
  // The range test comes first because table_of would answer an unknown type with the prism table.
  if (cell_type < 1 || cell_type > 6) return 0;
  return table_of(cell_type).n_faces;
}

const char* cell_type_name(int cell_type) {
  switch (cell_type) {
    case kTriangle: return "triangle";
    case kTetrahedron: return "tetrahedron";
    case kQuadrilateral: return "quadrilateral";
    case kHexahedron: return "hexahedron";
    case kPyramid: return "pyramid";
    case kPrism: return "prism";
    default: return "cell of unknown type";
  }
}

// Several zone types share one boundary code. 0 means that the zone type has no code here.
int zone_bc_code(int zone_type) {
  switch (zone_type) {
    case 3: return 4;                    // wall
    case 4: case 10: case 20: return 1;  // inflow
    case 5: case 36: return 2;           // outflow
    case 7: return 3;                    // symmetry
    case 8: case 12: return 5;           // periodic
    case 9: return 6;                    // far field
    default: return 0;
  }
}

// F points to m face slots holding 1-based node numbers. Each case takes one face as the base and
// derives the other vertices from how the remaining faces touch it. The searches are loose and may
// keep the last candidate they see, so the checks after the switch decide whether the result
// stands.
std::array<std::int32_t, 8> rebuild_cell(int cell_type, int m, const Slot* F, std::int64_t cell) {
  if (cell_type < 1 || cell_type > 6) {
    library::fatal("grid.msh: cell " + std::to_string(cell) + " has no valid type (" +
                   std::to_string(cell_type) + ")");
  }
  const FaceTable& table = table_of(cell_type);
  const int width = slot_width(cell_type);
  // Also bounds the arrays below: no table has more than 6 faces, so size[6] and used[6] are large
  // enough for m slots.
  if (m != table.n_faces) {
    bad_cell(cell, cell_type, std::to_string(m) + " faces name it, a " + cell_type_name(cell_type) +
                                  " has " + std::to_string(table.n_faces));
  }
  // Distinct vertices in the order of the GRID layout.
  std::int32_t v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int size[6];
  for (int s = 0; s < m; ++s) size[s] = slot_size(F[s], width);

  switch (cell_type) {
    case kTriangle: {
      const std::int32_t A = F[0][0], B = F[0][1];
      int found = 0;
      for (int s = 1; s < m; ++s) {
        const std::int32_t X = F[s][0];
        // Only the edge that starts at the third node counts. Edges 1-2, 2-3, 3-1 give v = {3, 1,
        // 2}; if one edge ran backwards, the count could be 0 or 2.
        if (X != A && X != B) { v[0] = X; ++found; }
      }
      if (found != 1) bad_cell(cell, cell_type, "no single third node");
      v[1] = A;
      v[2] = B;
      break;
    }
    case kQuadrilateral: {
      const std::int32_t A = F[0][0], B = F[0][1];
      int found = 0;
      for (int s = 1; s < m; ++s) {
        // The opposite edge shares no node with the first. Its stored direction already continues
        // the ring: edges 1-2, 2-3, 3-4, 4-1 give 1, 2, 3, 4.
        if (F[s][0] != A && F[s][0] != B && F[s][1] != A && F[s][1] != B) {
          v[2] = F[s][0];
          v[3] = F[s][1];
          ++found;
        }
      }
      if (found != 1) bad_cell(cell, cell_type, "no single opposite edge");
      v[0] = A;
      v[1] = B;
      break;
    }
    case kTetrahedron: {
      const std::int32_t A = F[0][0], B = F[0][1], C = F[0][2];
      std::int32_t E = 0;
      for (int s = 1; s < m; ++s) {
        for (int p = 0; p < 3; ++p) {
          const std::int32_t X = F[s][p];
          // Keeps the last node outside the base; if the faces name several, the face matching
          // further down fails.
          if (X != A && X != B && X != C) E = X;
        }
      }
      if (E == 0) bad_cell(cell, cell_type, "no fourth node");
      v[0] = A; v[1] = B; v[2] = C; v[3] = E;
      break;
    }
    case kHexahedron: {
      const Slot& N = F[0];
      int opposite = -1, count = 0;
      for (int s = 1; s < m; ++s) {
        // The face opposite the first is the one four-node face that shares none of its nodes.
        bool disjoint = size[s] == 4;
        for (int p = 0; p < 4 && disjoint; ++p) disjoint = !contains(N, 4, F[s][p]);
        if (disjoint) { opposite = s; ++count; }
      }
      if (count != 1) bad_cell(cell, cell_type, "no single face opposite the first");
      int sides[2], n_sides = 0;
      for (int j = 1; j < m; ++j) {
        if (j == opposite) continue;
        for (int p = 0; p < 4; ++p) {
          // Collects two side faces that meet at N[0]; the cap keeps sides[] within its two
          // entries.
          if (F[j][p] == N[0] && n_sides < 2) sides[n_sides++] = j;
        }
      }
      if (n_sides < 2) bad_cell(cell, cell_type, "fewer than two side faces at its first node");
      std::int32_t M = 0;
      for (int p = 0; p < 4; ++p) {
        const std::int32_t a = F[sides[0]][p];
        // Both side faces contain N[0], so it is skipped. The other node they share is the far end
        // of the edge leaving N[0], which is M.
        if (a == N[0]) continue;
        for (int q = 0; q < 4; ++q) {
          if (F[sides[1]][q] != N[0] && F[sides[1]][q] == a) M = a;
        }
      }
      const Slot& Q = F[opposite];
      int start = -1;
      for (int p = 0; p < 4; ++p) if (Q[p] == M) start = p;
      if (M == 0 || start < 0) bad_cell(cell, cell_type, "no edge from its first node to the opposite face");
      std::int32_t R[4];
      // Turns the opposite face so that it starts at M. It runs in the reverse order relative to
      // the base, hence R[3] and R[1] change places below. With N = {1, 2, 3, 4}, Q = {7, 6, 5, 8}
      // and M = 5, start is 2, R = {5, 8, 7, 6} and v[4..7] = 5, 6, 7, 8.
      for (int p = 0; p < 4; ++p) R[p] = Q[(start + p) % 4];
      v[0] = N[0]; v[1] = N[1]; v[2] = N[2]; v[3] = N[3];
      v[4] = R[0]; v[5] = R[3]; v[6] = R[2]; v[7] = R[1];
      break;
    }
    case kPyramid: {
      int base = -1;
      for (int s = 0; s < m; ++s) if (size[s] == 4) base = s;
      if (base < 0) bad_cell(cell, cell_type, "no quadrilateral face");
      const Slot& Q = F[base];
      std::int32_t apex = 0;
      for (int s = 0; s < m && apex == 0; ++s) {
        for (int p = 0; p < 3; ++p) {
          // The base face itself yields nothing here, since its nodes are all in Q. The first node
          // outside Q is the apex.
          if (F[s][p] != 0 && !contains(Q, 4, F[s][p])) { apex = F[s][p]; break; }
        }
      }
      if (apex == 0) bad_cell(cell, cell_type, "no apex");
      v[0] = Q[0]; v[1] = Q[1]; v[2] = Q[2]; v[3] = Q[3]; v[4] = apex;
      break;
    }
    case kPrism: {
      int a = -1, b = -1;
      for (int s = 0; s < m; ++s) if (size[s] == 3) a = s;
      // The later triangular face becomes the base A, and b is searched only before it, so the two
      // differ. With a = -1 the loop does not run.
      for (int s = 0; s < a; ++s) if (size[s] == 3) b = s;
      if (a < 0 || b < 0) bad_cell(cell, cell_type, "fewer than two triangular faces");
      const Slot& A = F[a];
      const Slot& B = F[b];
      int sides[2], n_sides = 0;
      for (int j = 0; j < m; ++j) {
        if (j == a || j == b) continue;
        for (int p = 0; p < 4; ++p) {
          if (F[j][p] == A[0] && n_sides < 2) sides[n_sides++] = j;
        }
      }
      if (n_sides < 2) bad_cell(cell, cell_type, "fewer than two side faces at its first node");
      std::int32_t J = 0;
      for (int p = 0; p < 4; ++p) {
        const std::int32_t x = F[sides[0]][p];
        // Zeros are skipped so that two empty positions cannot pass for a shared node.
        if (x == A[0] || x == 0) continue;
        for (int q = 0; q < 4; ++q) {
          if (F[sides[1]][q] != A[0] && F[sides[1]][q] == x) J = x;
        }
      }
      int start = -1;
      for (int p = 0; p < 3; ++p) if (B[p] == J) start = p;
      if (J == 0 || start < 0) bad_cell(cell, cell_type, "no edge between its triangular faces");
      std::int32_t R[3];
      for (int p = 0; p < 3; ++p) R[p] = B[(start + p) % 3];
      v[0] = A[0]; v[1] = A[1]; v[2] = A[2];
      // As for the hexahedron, the far triangle runs in reverse: A = {1, 2, 3}, B = {6, 5, 4} and
      // J = 4 give R = {4, 6, 5} and v[3..5] = 4, 5, 6.
      v[3] = R[0]; v[4] = R[2]; v[5] = R[1];
      break;
    }
  }

  // Every vertex distinct and non-zero, and the faces of the rebuilt shape exactly the faces
  // handed to the cell, each running in the same sense: otherwise the input is inconsistent.
  for (int i = 0; i < table.n_vertices; ++i) {
    if (v[i] <= 0) bad_cell(cell, cell_type, "a vertex is missing");
    for (int j = 0; j < i; ++j) {
      if (v[i] == v[j]) bad_cell(cell, cell_type, "node " + std::to_string(v[i]) + " repeats");
    }
  }
  bool used[6] = {false, false, false, false, false, false};
  for (int f = 0; f < table.n_faces; ++f) {
    std::int32_t expect[4];
    const int n = table.size[f];
    for (int k = 0; k < n; ++k) expect[k] = v[table.pos[f][k]];
    bool matched = false;
    for (int s = 0; s < m && !matched; ++s) {
      // A slot can serve only one expected face. Since m equals n_faces, matching them all also
      // proves that no slot is left over.
      if (!used[s] && size[s] == n && same_cycle(expect, F[s].data(), n)) used[s] = matched = true;
    }
    if (!matched) {
      bad_cell(cell, cell_type, "a face is missing or runs in the opposite sense to the others");
    }
  }

  // Shapes with fewer vertices fill the 8 places by repeating nodes: a tetrahedron 1, 2, 3, 4
  // becomes 1, 2, 3, 3, 4, 4, 4, 4. In 2-D the last four places stay 0.
  std::array<std::int32_t, 8> r{};
  switch (cell_type) {
    case kTriangle: r = {v[0], v[1], v[2], v[2], 0, 0, 0, 0}; break;
    case kQuadrilateral: r = {v[0], v[1], v[2], v[3], 0, 0, 0, 0}; break;
    case kTetrahedron: r = {v[0], v[1], v[2], v[2], v[3], v[3], v[3], v[3]}; break;
    case kHexahedron: r = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]}; break;
    case kPyramid: r = {v[0], v[1], v[2], v[3], v[4], v[4], v[4], v[4]}; break;
    case kPrism: r = {v[0], v[1], v[2], v[2], v[3], v[4], v[5], v[5]}; break;
  }
  return r;
}

}  // namespace translate
