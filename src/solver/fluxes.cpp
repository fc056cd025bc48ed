#include "solver/fluxes.hpp"

#include <algorithm>
#include <cmath>

#include "driver/declaration.hpp"
#include "driver/face_storage.hpp"
#include "driver/fma_clones.hpp"
#include "geometry/kernels.hpp"
#include "parallel/halo.hpp"
#include "physics/boundary.hpp"
#include "physics/riemann.hpp"
#include "physics/viscous.hpp"
#include "solver/face_access.hpp"

namespace fluxes {

namespace {

using namespace faces;
using namespace declaration;
using flow_operations::GhostForm;
// ------------------------------------------------------------------------------------------
// Convective flux of one face into its row.

// NV > 0: a single gas of NV = D + 2 variables without turbulence variables (plain_euler), so
// that the loops over the variables have a fixed length; NV = 0: the widths of the model.
// rs, gs: the calling thread's solver and ghost-state scratch (outputs of the kernels only).
template <int D, int NV = 0>
ORMELA_FMA_CLONES void convective_face(const FluxModel& m, FaceList& L, int k, library::RegionErrors& errors,
                                       riemann::RiemannScratch& rs, flow_operations::GhostScratch& gs) {
  static_assert(NV == 0 || NV == D + 2);
  const FaceData fd = face_data<D>(L, k);
  const FaceSides& s = fd.s;
  const ElementRecord& e = fd.e;
  const FaceFrame& fr = fd.fr;
  const int nv = NV > 0 ? NV : m.nv, nt = NV > 0 ? 0 : m.nt, W = nv + nt;
  const int np = fd.np;
  const double* w = fd.w;
  const double area = fd.area;
  const bool physical = fd.physical;
  flow_operations::BoundaryPoint at;
  if (physical) at = boundary_point(m, fr, L.centre[k]);

  double cl[K], cr[K], clr[K], crr[K], h[K], f[K], tr_ghost[kMaxTurbulence];
  double acc[K + 1];
  for (int v = 0; v <= W; ++v) acc[v] = 0.0;
  for (int q = 0; q < np; ++q) {
    const double* vl = face_values.at(s.i, s.l, q);
    for (int v = 0; v < nv; ++v) cl[v] = vl[v];
    const double* tl = nt > 0 ? turb_values(m, s.i, s.l, q) : nullptr;
    const double* tr = nullptr;
    if (!physical) {
      const RightPoint r = right_point(m, s, q);
      for (int v = 0; v < nv; ++v) cr[v] = r.v[v];
      tr = r.t;
    } else {
      for (int v = 0; v < nv; ++v) cr[v] = cl[v];
      for (int t = 0; t < nt; ++t) tr_ghost[t] = tl[t];
      ghost<D>(m, fd.kind, at, cl, cr, tl, tr_ghost, gs);
      tr = tr_ghost;
    }
    rot_f<D>(fr, crr, cr, nv);
    rot_f<D>(fr, clr, cl, nv);
    for (int t = 0; t < nt; ++t) clr[nv + t] = tl[t], crr[nv + t] = tr[t];
    if (m.lmach == 1) {
      if constexpr (D == 3) flow_operations::lmacht(clr, crr, m.gas, rs.gas);
      else flow_operations::lmacht2d(clr, crr, m.gas, rs.gas);
    }
    // Riemann solver: HLLC and Rusanov in the face frame; the Roe family on the global-frame
    // states (carrying the low-Mach correction), on physical faces the plain Roe solver (2-D
    // code 4: Rusanov).
    int solver = m.iriemann;
    if (physical && (solver == 4 || solver == 5)) solver = D == 3 ? 3 : 2;
    if (solver == 1 || solver == 2) {
      if constexpr (D == 3) {
        if (solver == 1) riemann::hllc_riemann_solver(clr, crr, h, m.gas, rs);
        else riemann::rusanov_riemann_solver(clr, crr, h, m.gas, rs);
      } else {
        if (solver == 1) riemann::hllc_riemann_solver2d(clr, crr, h, m.gas, rs);
        else riemann::rusanov_riemann_solver2d(clr, crr, h, m.gas, rs);
      }
      rot_b<D>(fr, f, h, W);
    } else {
      rot_b<D>(fr, cl, clr, W);
      rot_b<D>(fr, cr, crr, W);
      bool ok = true;
      if constexpr (D == 3) {
        if (solver == 3) riemann::roe_riemann_solver(cl, cr, f, m.gas, fr.n[0], fr.n[1], fr.n[2]);
        else if (solver == 4) ok = riemann::rroe_riemann_solver(cl, cr, f, m.gas, fr.n[0], fr.n[1], fr.n[2]);
        else ok = riemann::troe_riemann_solver(cl, cr, f, m.gas, fr.n[0], fr.n[1], fr.n[2]);
      } else {
        if (solver == 3) riemann::roe_riemann_solver2d(cl, cr, f, m.gas, fr.n[0], fr.n[1]);
        else ok = riemann::rroe_riemann_solver2d(cl, cr, f, m.gas, fr.n[0], fr.n[1]);
      }
      if (!ok) {
        errors.record(e.global_id, solver == 4 ? riemann::kRotatedRoeGuard : riemann::kRoeGuard);
        for (int v = 0; v < W; ++v) f[v] = 0.0;
      }
      rs.mp_source1 = 0.0;
    }
    if (nt > 0) {
      if (m.icoupleturb == 0) {
        const double mn = 0.5 * (clr[1] + crr[1]);
        for (int t = 0; t < nt; ++t)
          f[nv + t] = 0.5 * ((clr[nv + t] + crr[nv + t]) * mn + std::abs(mn) * (clr[nv + t] - crr[nv + t]));
      }
      if (!fd.traits.convects_scalars)
        for (int t = 0; t < nt; ++t) f[nv + t] = 0.0;
    }
    const double c = w[q] * area;
    for (int v = 0; v < W; ++v) acc[v] = std::fma(c, f[v], acc[v]);
    if (NV == 0 && m.two_species) acc[W] = std::fma(c, rs.mp_source1, acc[W]);
  }
  double* row = L.row(k);
  for (int v = 0; v < W; ++v) row[v] = acc[v];
  if (NV == 0 && m.two_species) row[W] = acc[W];
}

// Whether the convective faces of a model can take the fixed-width form.
inline bool plain_euler(const FluxModel& m) {
  return m.nv == m.dims + 2 && m.nt == 0 && !m.two_species;
}

// Whether they can take the form that runs the points of a face side by side (HLLC without the
// low-Mach correction).
inline bool lanes_euler(const FluxModel& m) { return plain_euler(m) && m.iriemann == 1 && m.lmach == 0; }

// The lane form works on blocks of kBlockFaces consecutive faces of the list and passes their
// points to the solver kGroups x kLanes at a time: kLanes points of one face per group.
constexpr int kBlockFaces = 4;
constexpr int kGroups = 4;
constexpr int kWide = kGroups * riemann::kLanes;

using riemann::Lanes;

// The rows of n points of a face (the first at `first`, `stride` values per row) as lanes;
// unused lanes repeat the first point, so that they hold an admissible state. Built in
// registers: lanes written value by value and read back whole would stall the processor.
template <int V>
[[gnu::always_inline]] inline void gather_rows(const double* first, int stride, int n, Lanes (&x)[V]) {
  const double* r1 = first + (n > 1 ? stride : 0);
  const double* r2 = first + (n > 2 ? 2 * stride : 0);
  const double* r3 = first + (n > 3 ? 3 * stride : 0);
  for (int v = 0; v < V; ++v) x[v] = Lanes{first[v], r1[v], r2[v], r3[v]};
}

// The right states of n <= kLanes points: rows rows[0 .. n - 1] of `base` (`width` apart).
template <int V>
[[gnu::always_inline]] inline void gather_right(const double* base, std::size_t width, const int* rows, int n,
                                                Lanes (&x)[V]) {
  const double* r0 = base + static_cast<std::size_t>(rows[0]) * width;
  const double* r1 = base + static_cast<std::size_t>(rows[n > 1 ? 1 : 0]) * width;
  const double* r2 = base + static_cast<std::size_t>(rows[n > 2 ? 2 : 0]) * width;
  const double* r3 = base + static_cast<std::size_t>(rows[n > 3 ? 3 : 0]) * width;
  for (int v = 0; v < V; ++v) x[v] = Lanes{r0[v], r1[v], r2[v], r3[v]};
}

// Into the face frame (rotatef / rotatef2d lane by lane), stored at the lanes c .. c + kLanes - 1
// of h.
template <int D>
[[gnu::always_inline]] inline void to_frame(const FaceFrame& fr, const Lanes (&g)[D + 2], int c, double (*h)[kWide]) {
  riemann::store_lanes(h[0] + c, g[0]);
  riemann::store_lanes(h[D + 1] + c, g[D + 1]);
  if constexpr (D == 3) {
    riemann::store_lanes(h[1] + c, fr.n[0] * g[1] + fr.n[1] * g[2] + fr.n[2] * g[3]);
    riemann::store_lanes(h[2] + c, fr.t1[0] * g[1] + fr.t1[1] * g[2] + fr.t1[2] * g[3]);
    riemann::store_lanes(h[3] + c, fr.t2[0] * g[1] + fr.t2[1] * g[2] + fr.t2[2] * g[3]);
  } else {
    const double cs = fr.n[0], sn = fr.n[1];
    riemann::store_lanes(h[1] + c, cs * g[1] + sn * g[2]);
    riemann::store_lanes(h[2] + c, -sn * g[1] + cs * g[2]);
  }
}

// Back from the face frame (rotateb / rotateb2d lane by lane): the lanes c .. c + kLanes - 1 of h.
template <int D>
[[gnu::always_inline]] inline void from_frame(const FaceFrame& fr, double (*h)[kWide], int c, Lanes (&g)[D + 2]) {
  Lanes a, b;
  riemann::load_lanes(g[0], h[0] + c);
  riemann::load_lanes(g[D + 1], h[D + 1] + c);
  riemann::load_lanes(a, h[1] + c);
  riemann::load_lanes(b, h[2] + c);
  if constexpr (D == 3) {
    Lanes cc;
    riemann::load_lanes(cc, h[3] + c);
    g[1] = a * fr.n[0] + b * fr.t1[0] + cc * fr.t2[0];
    g[2] = a * fr.n[1] + b * fr.t1[1] + cc * fr.t2[1];
    g[3] = a * fr.n[2] + b * fr.t1[2] + cc * fr.t2[2];
  } else {
    const double cs = fr.n[0], sn = fr.n[1];
    g[1] = cs * a - sn * b;
    g[2] = sn * a + cs * b;
  }
}

// The points of a block of faces on their way through the solver: up to kGroups chunks of
// kLanes points of one face each, in face-frame lanes, and the sums of the block's faces.
template <int D>
struct LaneBlock {
  static constexpr int V = D + 2, Z = riemann::kLanes;
  struct Chunk {
    const FaceFrame* fr;
    const double* w;
    double area;
    int face, q0, n;
  };
  double acc[kBlockFaces][V];
  alignas(64) double hl[V][kWide], hr[V][kWide], h[V][kWide];
  Chunk chunk[kGroups];
  int nc = 0;

  // The solver on the chunks gathered (unused groups repeat the first), each point's flux
  // weighted into its face's sum in point order.
  [[gnu::always_inline]] void flush(double gamma) {
    for (int c = nc; c < kGroups; ++c)
      for (int v = 0; v < V; ++v)
        for (int z = 0; z < Z; ++z) hl[v][c * Z + z] = hl[v][z], hr[v][c * Z + z] = hr[v][z];
    riemann::hllc_lanes<D, kGroups>(hl, hr, h, gamma);
    for (int c = 0; c < nc; ++c) {
      const Chunk& x = chunk[c];
      Lanes f[V];
      from_frame<D>(*x.fr, h, c * Z, f);
      double* a = acc[x.face];
      for (int z = 0; z < x.n; ++z) {
        const double cw = x.w[x.q0 + z] * x.area;
        for (int v = 0; v < V; ++v) a[v] = std::fma(cw, f[v][z], a[v]);
      }
    }
    nc = 0;
  }
};

// Convective fluxes of the faces x0 .. x1 - 1 of `faces` (at most kBlockFaces) of a single gas with HLLC, the
// points in vector lanes: the same flux per point as convective_face<D, D + 2>, bit for bit (the
// same operations, run side by side), summed in the same order. The ghost states made of the
// interior state alone (reflection, no-slip) are formed lanes at a time by the same kernels as a
// point's; the others point by point.
template <int D>
ORMELA_FMA_CLONES void convective_block_lanes(const FluxModel& m, FaceList& L, const FaceSpan& faces, int x0, int x1,
                                              flow_operations::GhostScratch& gs) {
  constexpr int V = D + 2, Z = riemann::kLanes;
  const int stride = face_values.width();
  LaneBlock<D> B;
  // The face values of the next block are on their way while this one is computed.
  for (int x = x1; x < std::min(x1 + kBlockFaces, faces.count); ++x) {
    const int k = faces[x];
    const double* p = face_values.at(L.cell[k], L.face[k], 0);
    const double* q = k < L.n_local ? face_values.at(L.other[k], L.other_face[k], 0) : p;
    for (int b = 0; b < 3; ++b) __builtin_prefetch(p + 8 * b), __builtin_prefetch(q + 8 * b);
  }
  for (int x = x0; x < x1; ++x) {
    const int k = faces[x];
    // The face's fields, read straight from the list into registers.
    const FaceSides s = sides(L, k);
    const int i = s.i, l = s.l;
    const Where kind = s.kind;
    std::size_t right_width = 0;
    const double* right_base = kind == kPhysical ? nullptr : right_values(s, right_width);
    const FaceFrame& fr = face_frames[static_cast<std::size_t>(i)][l];
    const int np = L.points[k];
    const BoundaryKind bkind = L.bc_code[k];
    const double* w = L.face_weights(k);
    const double area = L.area[k];
    // The ghost form of a physical face; those made of the interior state alone are formed
    // lanes at a time, the others point by point.
    const GhostForm form = kind == kPhysical ? flow_operations::ghost_form<D>(m.boundary, bkind) : GhostForm::none;
    const bool lane_ghost = form == GhostForm::reflection || form == GhostForm::no_slip;
    flow_operations::BoundaryPoint at;
    if (kind == kPhysical && !lane_ghost) at = boundary_point(m, fr, L.centre[k]);
    for (int v = 0; v < V; ++v) B.acc[x - x0][v] = 0.0;
    for (int q0 = 0; q0 < np; q0 += Z) {
      const int n = std::min(Z, np - q0), c = B.nc * Z;
      Lanes gl[V], gr[V];
      gather_rows<V>(face_values.at(i, l, q0), stride, n, gl);
      if (kind != kPhysical) {
        gather_right<V>(right_base, right_width, s.right + q0, n, gr);
      } else if (!flow_operations::interior_ghost<D>(form, fr.n.data(), gl, gr, V)) {
        for (int z = 0; z < Z; ++z) {
          double cl[K], cr[K];
          for (int v = 0; v < V; ++v) cl[v] = cr[v] = gl[v][z];
          ghost<D>(m, bkind, at, cl, cr, nullptr, nullptr, gs);
          for (int v = 0; v < V; ++v) gr[v][z] = cr[v];
        }
      }
      to_frame<D>(fr, gr, c, B.hr);
      to_frame<D>(fr, gl, c, B.hl);
      B.chunk[B.nc++] = {&fr, w, area, x - x0, q0, n};
      if (B.nc == kGroups) B.flush(m.gas.gamma);
    }
  }
  if (B.nc > 0) B.flush(m.gas.gamma);
  for (int x = x0; x < x1; ++x) {
    double* row = L.row(faces[x]);
    for (int v = 0; v < V; ++v) row[v] = B.acc[x - x0][v];
  }
}

// ------------------------------------------------------------------------------------------
// Linear advection of one face: the upwind flux of the first variable; at physical faces the
// cell's own value on both sides. With the rotating field each side has its own velocity
// (that of its cell centre), and the right cell's outward flux is kept apart.

template <int D>
inline double normal_speed(const FluxModel& m, const ElementRecord& c, const double* n) {
  if (D == 2 && m.rotating) return (0.5 - c.centre_y) * n[0] + (c.centre_x - 0.5) * n[1];
  return D == 3 ? m.lamx * n[0] + m.lamy * n[1] + m.lamz * n[2] : m.lamx * n[0] + m.lamy * n[1];
}

template <int D>
void advection_face(const FluxModel& m, FaceList& L, int k) {
  const FaceSides s = sides(L, k);
  const ElementRecord& e = ielem[static_cast<std::size_t>(s.i)];
  const double* n = face_frames[static_cast<std::size_t>(s.i)][s.l].n.data();
  const int np = L.points[k];
  const double* w = L.face_weights(k);
  const double area = L.area[k];
  const double a = normal_speed<D>(m, e, n);
  const bool two = L.right_offset > 0 && s.kind == kLocal;
  const double b = two ? -normal_speed<D>(m, ielem[static_cast<std::size_t>(s.j)], n) : 0.0;
  double acc = 0.0, acc2 = 0.0;
  for (int q = 0; q < np; ++q) {
    const double ul = face_values.at(s.i, s.l, q)[0];
    double ur = ul;
    if (s.kind != kPhysical) ur = right_point(m, s, q).v[0];
    const double c = w[q] * area;
    acc = std::fma(c, a > 0.0 ? a * ul : a * ur, acc);
    if (two) acc2 = std::fma(c, b > 0.0 ? b * ur : b * ul, acc2);
  }
  double* row = L.row(k);
  row[0] = acc;
  if (L.right_offset > 0) row[L.right_offset] = acc2;
}


// Two species: the volume-fraction term of the listed cells (all when list is null), minus the
// cell's volume fraction times the integral of the interface normal velocity over its faces
// (column `col` of the rows).
void volume_fraction_term(const int* list, int count, int nv, int col) {
  const FaceList& L = face_list;
#pragma omp for schedule(static)
  for (int a = 0; a < count; ++a) {
    const int i = list ? list[a] : a;
    const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
    double s = 0.0;
    for (int l = 0; l < e.n_faces; ++l) {
      const int code = L.cell_faces[static_cast<std::size_t>(i) * kMaxFaces + l];
      if (code < 0) continue;
      const double x = L.row(code >> 1)[col];
      s += (code & 1) == 0 ? x : -x;
    }
    rhs.val(i, nv - 1) -= s * u_c.val(i, 0, nv - 1);
  }
}


template <int D>
void convective_faces(const FluxModel& m, const FaceSpan& faces, library::RegionErrors& errors) {
  riemann::RiemannScratch rs;
  flow_operations::GhostScratch gs;
  if (lanes_euler(m)) {
    const int blocks = (faces.count + kBlockFaces - 1) / kBlockFaces;
#pragma omp for schedule(static)
    for (int b = 0; b < blocks; ++b) {
      const int x0 = b * kBlockFaces;
      convective_block_lanes<D>(m, face_list, faces, x0, std::min(x0 + kBlockFaces, faces.count), gs);
    }
  } else if (plain_euler(m))
    face_loop(faces, [&](int k) { convective_face<D, D + 2>(m, face_list, k, errors, rs, gs); });
  else
    face_loop(faces, [&](int k) { convective_face<D>(m, face_list, k, errors, rs, gs); });
}

void convective_faces(const FluxModel& m, const FaceSpan& faces, library::RegionErrors& errors) {
  if (m.dims == 3) convective_faces<3>(m, faces, errors);
  else convective_faces<2>(m, faces, errors);
}

template <int D>
void convective(const FluxModel& m, library::RegionErrors& errors, void (*before_remote)()) {
  if (before_remote) {
    const int first_remote = face_list.first_remote();
    convective_faces<D>(m, FaceSpan{nullptr, 0, first_remote}, errors);
    before_remote();
    convective_faces<D>(m, FaceSpan{nullptr, first_remote, face_list.size() - first_remote}, errors);
  } else {
    convective_faces<D>(m, FaceSpan{nullptr, 0, face_list.size()}, errors);
  }
  convective_sums(m, nullptr, static_cast<int>(ielem.size()));
}


template <int D>
void advection(const FluxModel& m) {
  face_loop(0, face_list.size(), [&](int k) { advection_face<D>(m, face_list, k); });
  sum_rows(nullptr, static_cast<int>(ielem.size()), 1, 0, 1.0, true, false);
}

}  // namespace

FluxModel flux_model(const Settings& s, double t, int it) {
  FluxModel m;
  m.gas = flow_operations::gas_model(s);
  m.boundary = flow_operations::boundary_model(s);
  m.viscous = flow_operations::viscous_model(s);
  m.dims = s.cases.dimensiona == 2 ? 2 : 3;
  m.nv = s.cases.nof_variables;
  m.nt = flow_operations::n_turbulence(s);
  m.iriemann = s.spatial.iriemann;
  m.lmach = s.spatial.lmach;
  m.icoupleturb = s.cases.icoupleturb;
  m.two_species = two_species(s);
  m.turbulence = s.cases.turbulence == 1 && s.cases.turbulencemodel == 1;
  const auto& f = s.freestream;
  m.visc = f.visc;
  m.t0 = f.rres != 0.0 ? f.pres / f.rres : 1.0;
  m.sutherland = f.suther * m.t0;
  m.betaas = f.betaas;
  m.cond = f.prandtl != 0.0 && f.gamma != 1.0 ? f.gamma / ((f.gamma - 1.0) * f.prandtl) : 0.0;
  m.sigma = s.turb.sigma != 0.0 ? s.turb.sigma : 1.0;
  // The jump factor is lamx, which the parameter reader fixes at 1 in Navier-Stokes runs.
  m.jump = f.lamx;
  m.lamx = f.lamx, m.lamy = f.lamy, m.lamz = f.lamz;
  // The rotating field is the velocity of 2-D linear advection under initcond 3; the Euler and
  // Navier-Stokes runs of that code (a moving shock) carry their own velocity.
  m.rotating = m.dims == 2 && s.cases.initcond == 3 && s.cases.itestcase <= 2;
  m.t = t;
  m.it = it;
  return m;
}

int face_row_width(const FluxModel& m) {
  if (m.rotating) return 2;
  return m.nv + m.nt + (m.two_species ? 1 : 0);
}

void size_face_rows(FaceList& list, const FluxModel& m) {
  size_face_rows(list, face_row_width(m), m.rotating ? 1 : 0);
}

void calculate_fluxeshi_convective(int, const FluxModel& m, library::RegionErrors& errors, void (*before_remote)()) {
  convective<3>(m, errors, before_remote);
}
void calculate_fluxeshi_convective2d(int, const FluxModel& m, library::RegionErrors& errors, void (*before_remote)()) {
  convective<2>(m, errors, before_remote);
}
void calculate_fluxeshi(int, const FluxModel& m) { advection<3>(m); }
void calculate_fluxeshi2d(int, const FluxModel& m) { advection<2>(m); }

void convective_rows(const FluxModel& m, int first, int last, library::RegionErrors& errors) {
  convective_faces(m, FaceSpan{nullptr, first, last - first}, errors);
}

void convective_rows(const FluxModel& m, std::span<const int> faces, library::RegionErrors& errors) {
  convective_faces(m, FaceSpan{faces.data(), 0, static_cast<int>(faces.size())}, errors);
}

void convective_sums(const FluxModel& m, const int* list, int count) {
  sum_rows(list, count, m.nv, 0, 1.0, true, false);
  if (m.nt > 0) sum_rows(list, count, m.nt, m.nv, 1.0, true, true);
  if (m.two_species) volume_fraction_term(list, count, m.nv, m.nv + m.nt);
}

void sum_cells(std::span<const int> cells, int nvar, int offset, double sign, bool clear, bool turbulence) {
  sum_rows(cells.data(), static_cast<int>(cells.size()), nvar, offset, sign, clear, turbulence);
}

namespace faces {

void sum_rows(const int* list, int count, int nvar, int offset, double sign, bool clear, bool turb) {
  const FaceList& L = face_list;
  ResidualArray& r = turb ? rhst : rhs;
#pragma omp for schedule(static)
  for (int x = 0; x < count; ++x) {
    const int i = list ? list[x] : x;
    double s[K];
    for (int v = 0; v < nvar; ++v) s[v] = 0.0;
    // The cell's faces in order (entries past its last face are -1), read from the dense face
    // table alone rather than from the large cell record.
    const int* faces = &L.cell_faces[static_cast<std::size_t>(i) * kMaxFaces];
    for (int l = 0; l < kMaxFaces; ++l) {
      const int code = faces[l];
      if (code < 0) continue;
      const double* row = L.row(code >> 1);
      if ((code & 1) == 0) {
        for (int v = 0; v < nvar; ++v) s[v] += row[offset + v];
      } else if (L.right_offset > 0) {
        for (int v = 0; v < nvar; ++v) s[v] += row[L.right_offset + offset + v];
      } else {
        for (int v = 0; v < nvar; ++v) s[v] -= row[offset + v];
      }
    }
    double* out = &r.val(i, 0);
    for (int v = 0; v < nvar; ++v) out[v] = (clear ? 0.0 : out[v]) + sign * s[v];
  }
}

}  // namespace faces

}  // namespace fluxes
