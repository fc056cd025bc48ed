#include "driver/face_storage.hpp"

#include <mpi.h>

#include <algorithm>
#include <utility>

#include "driver/declaration.hpp"
#include "driver/recon_traits.hpp"

namespace declaration {
FacePointLayout face_layout;
std::vector<std::size_t> face_send_order;
FacePointArray face_values, face_values_turb, face_gradients, face_gradients_turb;
FacePointArray face_points;
CellTable viscous_gradients, viscous_gradients_avg;
CellTable accuracy_diagnostics;
}  // namespace declaration

namespace memory {

int face_points_per_face(int shape_code) {
  using namespace declaration;
  if (settings.cases.dimensiona != 3) return qp_line_n;
  return shape_code == 2 ? qp_triangle_n : qp_quad_n;
}

void build_face_layout() {
  using namespace declaration;
  const int ncells = static_cast<int>(ielem.size());
  const int me = mpiinfo::n;
  FacePointLayout l;
  l.face_first.assign(static_cast<std::size_t>(ncells) * kMaxFaces, 0);
  l.points.assign(ncells, 0);
  // One walk over the cell records fills a dense table of every face slot, which the later
  // passes read instead of the records: the process owning the neighbour when it is another
  // one, kLocal for a face whose neighbour is on this process or none, kNoFace past the cell's
  // faces; kPlaced marks a remote face once it has its rows.
  constexpr int kLocal = -1, kNoFace = -2, kPlaced = -3;
  std::vector<int> owner(l.face_first.size(), kNoFace);
  // Faces with a remote neighbour as (rank, c * kMaxFaces + f), in cell and face order.
  std::vector<std::pair<int, std::size_t>> remote_faces;
  const int nowners = static_cast<int>(xmpie.size());
  for (int c = 0; c < ncells; ++c) {
    const ElementRecord& e = ielem[c];
    l.points[c] = settings.spatial.fastest == 1 ? 1 : face_points_per_face(e.shape_code);
    for (int f = 0; f < e.n_faces; ++f) {
      const std::size_t cf = static_cast<std::size_t>(c) * kMaxFaces + f;
      const int g = e.neigh_global[f];
      const int p = g >= 0 && g < nowners && xmpie[g] != me ? xmpie[g] : kLocal;
      owner[cf] = p;
      if (p >= 0) remote_faces.push_back({p, cf});
    }
  }
  std::stable_sort(remote_faces.begin(), remote_faces.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t next = 0;
  auto place = [&](std::size_t cf) {
    owner[cf] = kPlaced;
    l.face_first[cf] = next;
    next += static_cast<std::size_t>(l.points[cf / kMaxFaces]);
  };
  // The send order first (entries that are not remote faces of this mesh are passed over), then
  // any remote face it does not name.
  for (const std::size_t cf : face_send_order)
    if (cf < owner.size() && owner[cf] >= 0) place(cf);
  for (const auto& [p, cf] : remote_faces)
    if (owner[cf] >= 0) place(cf);
  for (std::size_t cf = 0; cf < owner.size(); ++cf)
    if (owner[cf] == kLocal) {
      l.face_first[cf] = next;
      next += static_cast<std::size_t>(l.points[cf / kMaxFaces]);
    }
  l.total = next;
  // The same layout built again keeps its stamp.
  static unsigned long long builds = 0;
  const bool same = face_layout.stamp != 0 && l.total == face_layout.total && l.points == face_layout.points &&
                    l.face_first == face_layout.face_first;
  l.stamp = same ? face_layout.stamp : ++builds;
  face_layout = std::move(l);
}

namespace {

void allocate_face_storage(bool three) {
  using namespace declaration;
  MPI_Barrier(MPI_COMM_WORLD);
  const auto& cs = settings.cases;
  const int ncells = static_cast<int>(ielem.size());
  const int nvar = cs.itestcase < 3 ? 1 : cs.nof_variables;
  const int nts = cs.turbulenceequations + cs.passivescalar > 0 ? cs.turbulenceequations + cs.passivescalar : 0;
  const int D = cs.dims;
  const bool ns = cs.itestcase == 4;

  build_face_layout();
  face_values.allocate(face_layout, nvar);
  face_gradients.release();
  face_gradients_turb.release();
  face_values_turb.release();
  viscous_gradients.release();
  viscous_gradients_avg.release();
  accuracy_diagnostics.release();
  // The turbulence variables' and passive scalars' face values: Navier-Stokes runs, and every
  // run that reconstructs them (icoupleturb 1: its convective fluxes read them, Euler runs with
  // passive scalars too).
  if ((cs.turbulence == 1 || cs.passivescalar > 0) && (ns || cs.icoupleturb == 1))
    face_values_turb.allocate(face_layout, nts);
  if (ns) {
    face_gradients.allocate(face_layout, (D + 1) * (nvar - 1));
    if (cs.turbulence == 1 || cs.passivescalar > 0) face_gradients_turb.allocate(face_layout, (D + 1) * nts);
  }
  const int qsas = settings.turb.qsas_model;
  if (three) {
    viscous_gradients.allocate(ncells, (4 + nts + 3 * qsas) * 3);
    if (settings.output.outsurf == 1 && settings.output.averaging == 1) viscous_gradients_avg.allocate(ncells, 4 * 3);
  } else {
    if (ns) viscous_gradients.allocate(ncells, (3 + nts + 2 * qsas) * 2);
    accuracy_diagnostics.allocate(ncells, std::max(7, declaration::recon_traits(settings).stencil_slots));
  }
}

}  // namespace

void local_reconallocation4() { allocate_face_storage(true); }
void local_reconallocation42d() { allocate_face_storage(false); }

}  // namespace memory
