#include "reconstruction/facepoints/troubled.hpp"

#include <algorithm>
#include <array>

#include "driver/face_storage.hpp"
#include "physics/boundary.hpp"
#include "reconstruction/facepoints/reconstruct.hpp"

namespace recon {

using namespace declaration;

// A face with a non-periodic boundary record is a physical boundary face of this process (a
// process-boundary face with such a record is refused at set-up), so the owner rank of its
// neighbour needs no test.
bool physical_boundary_cell(const declaration::ElementRecord& cell,
                            const std::vector<declaration::BoundaryFaceRecord>& ibound) {
  if (cell.boundary_cell != 1) return false;
  for (int f = 0; f < cell.n_faces; ++f) {
    const int b = cell.face_bound[f];
    if (b >= 0 && static_cast<std::size_t>(b) < ibound.size() &&
        flow_operations::boundary_traits(ibound[static_cast<std::size_t>(b)].bc_code).physical)
      return true;
  }
  return false;
}

TroubleCheck trouble_check(const ReconModel& md) {
  const auto& cs = settings.cases;
  TroubleCheck c;
  c.dims = md.dims;
  c.crit = c.dims == 2 ? troubled_criteria2d(two_species(settings)) : troubled_criteria3d(two_species(settings));
  c.conv = md.conv;
  c.nvar = md.nvar;
  c.turb = cs.turbulence == 1 && md.icoupleturb == 1 && md.turb_faces;
  c.ic30 = c.dims == 2 && cs.initcond == 30;
  c.single_gas = !c.conv.gas.two_species && c.nvar == c.dims + 2;
  return c;
}

namespace {

// The face-point test of the check for the single gas in D dimensions: density and pressure
// alone, point after point of the face rows of own cell i (cell_prim: its primitive average).
template <int D>
bool single_gas_faces_troubled(const TroubleCheck& ck, int i, const double* cell_prim) {
  const ElementRecord& e = ielem[static_cast<std::size_t>(i)];
  const double gamma = ck.conv.gas.gamma, rho_c = cell_prim[0], p_c = cell_prim[D + 1];
  const int W = face_values.width();
  for (int f = 0; f < e.n_faces; ++f) {
    const int np = face_point_count(e, f);
    const double* v = face_values.row(face_layout.row(i, f, 0));
    for (int q = 0; q < np; ++q, v += W)
      if (single_gas_point_troubled<D>(ck.crit, gamma, v, rho_c, p_c)) return true;
  }
  return false;
}

}  // namespace

// The troubled-cell check of own cell i: a cell whose face states jump too far from its average
// (or that is marked first order) takes the average at every point of every face.
void check_cell(const TroubleCheck& ck, int i) {
  const std::size_t c = static_cast<std::size_t>(i);
  const ElementRecord& e = ielem[c];
  const int P = face_layout.points[c];
  const int nvar = ck.nvar;
  auto to_prim = [&ck](double* v) { ck.conv.to_prim(v); };
  const double* avg = &u_c.val(i, 0, 0);
  std::array<double, kMaxVariables> cell_prim;  // entries 0 .. nvar - 1 in use
  std::copy(avg, avg + nvar, cell_prim.begin());
  ck.conv.to_prim(cell_prim.data());
  bool mark = e.hybrid_flag == 1 || (ck.ic30 && physical_boundary_cell(e, ibound));
  if (!mark && ck.single_gas) {
    mark = ck.dims == 3 ? single_gas_faces_troubled<3>(ck, i, cell_prim.data())
                        : single_gas_faces_troubled<2>(ck, i, cell_prim.data());
  } else {
    for (int f = 0; f < e.n_faces && !mark; ++f) {
      const int np = face_point_count(e, f);
      for (int q = 0; q < np && !mark; ++q)
        mark = point_troubled(ck.crit, face_values.at(i, f, q), nvar, cell_prim.data(), to_prim);
    }
  }
  bool mark_t = false;
  if (ck.turb) {
    const double tc = u_ct.val(i, 0, 0);
    mark_t = e.hybrid_flag == 1;
    for (int f = 0; f < e.n_faces && !mark_t; ++f) {
      const int np = face_point_count(e, f);
      for (int q = 0; q < np && !mark_t; ++q) mark_t = turbulence_point_troubled(ck.crit, face_values_turb.at(i, f, q)[0], tc);
    }
    if (mark_t)
      for (int f = 0; f < e.n_faces; ++f)
        for (int q = 0; q < P; ++q) face_values_turb.at(i, f, q)[0] = tc;
  }
  // A turbulence fallback of a 2-D run resets the mean flow as well.
  if (mark || (mark_t && ck.dims == 2))
    for (int f = 0; f < e.n_faces; ++f)
      for (int q = 0; q < P; ++q) std::copy(avg, avg + nvar, face_values.at(i, f, q));
}

bool checks_in_passes(const ReconModel& md, const ReconInputs& in) {
  const EvaluationTables* t = tables_of(in);
  return t != nullptr && t->lists_cover && md.itestcase >= 3;
}

void checksol(int n) {
  const ReconModel md = recon_model();
  if (md.itestcase < 3) return;
  const TroubleCheck check = trouble_check(md);
  const int ncells = static_cast<int>(ielem.size());
  (void)n;
#pragma omp for schedule(static)
  for (int i = 0; i < ncells; ++i) check_cell(check, i);
#pragma omp barrier
}

}  // namespace recon
