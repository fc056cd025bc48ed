/*
 * Gives each OpenMP thread its own set of scratch arrays, so parallel loops can work without
 * sharing them. thread_allocation comes first: it finds the team size actually granted, creates
 * one workspace per thread and has each thread size its quadrature and stencil-search arrays.
 * memory1 and memory2 size the arrays for the least-squares set-up and the reconstruction of one
 * workspace, from the settings and the counts held in declaration, which must be set by then.
 * memory11, allocate6_2 and allocate7_2 give memory back.
 */
#include "driver/workspace.hpp"

#include <omp.h>

#include <algorithm>

#include "driver/declaration.hpp"
#include "driver/recon_traits.hpp"

namespace declaration {

std::vector<ThreadWorkspace> workspaces;

// Outside a parallel region the thread number is 0, so serial code gets the first workspace. The
// index is not checked: create_workspaces must have run for at least as many threads as the
// calling team has.
ThreadWorkspace& workspace() {
  return workspaces[static_cast<std::size_t>(omp_get_thread_num())];
}

}  // namespace declaration

namespace memory {

void quadalloc(declaration::ThreadWorkspace& ws) {
  const std::size_t np = static_cast<std::size_t>(std::max(declaration::numberofpoints, 1));
  const std::size_t np2 = static_cast<std::size_t>(std::max(declaration::numberofpoints2, 1));
  ws.wequa2d.assign(np2, 0.0);
  ws.qpoints2d.assign(np2, {0.0, 0.0, 0.0});
  ws.wequa3d.assign(np, 0.0);
  ws.qpoints.assign(np, {0.0, 0.0, 0.0});
  ws.weight_t2.assign(np2, 0.0);
  ws.cell_face_points.assign(np2 * declaration::kMaxFaces * 3, 0.0);
  ws.cell_face_weights.assign(np2 * declaration::kMaxFaces, 0.0);
}

// Extents are multiplied as 64-bit integers, and a product of zero or less gives an empty array,
// as for weno2 when nturb is 0. assign also overwrites old values, so a repeated call starts from
// zeros.
void weno_scratch(declaration::ThreadWorkspace& ws, int dof, int nvar, int nturb, int stencils,
                  bool characteristic) {
  auto ext = [](long long e) { return static_cast<std::size_t>(e > 0 ? e : 0); };
  const long long D = dof, V = nvar, T = nturb, S = stencils;
  ws.weno.assign(ext((V + T) * S), 0.0);
  ws.weno2.assign(ext(T * S), 0.0);
  ws.grad5alc.assign(ext(D * std::max(V, T)), 0.0);
  ws.findw.assign(ext(D * (V + T)), 0.0);
  ws.gradcharv.assign(characteristic ? ext(S * D * V) : 0, 0.0);
  // V(V + 1)/2 is the size of one triangle of a V by V matrix: 15 values per stencil for V = 5
  // instead of 25.
  ws.charforms.assign(characteristic ? ext(S * V * (V + 1) / 2) : 0, 0.0);
  ws.eigvl = {}, ws.eigvr = {};
}

void memory2(declaration::ThreadWorkspace& ws) {
  using namespace declaration;
  const auto& cs = settings.cases;
  auto ext = [](long long e) { return static_cast<std::size_t>(e > 0 ? e : 0); };
  const long long V = cs.nof_variables;
  const long long T = cs.turbulenceequations + cs.passivescalar;
  const declaration::ReconTraits recon = declaration::recon_traits(settings);
  const long long D = idegfree, S = recon.slots_at_least_one();
  const long long F = 6LL * numberofpoints2;
  const long long W = std::max(V, T);
  const long long dims = cs.dimensiona == 2 ? 2 : 3;
  ws.consmatrix.assign(ext(F * D), 0.0);
  ws.ressolution.assign(ext(F * W), 0.0);
  ws.gradssl.assign(ext(D * W), 0.0);
  weno_scratch(ws, static_cast<int>(D), static_cast<int>(V), static_cast<int>(T), static_cast<int>(S),
               recon.characteristic());
  // utemp is one flat array, so its row width W is kept beside it. It has at least 13 rows:
  // imaxdegfree 9 gives 13, imaxdegfree 20 gives 21.
  ws.utemp_cols = static_cast<int>(W > 0 ? W : 0);
  ws.utemp.assign(ext(std::max<long long>({imaxdegfree + 1, 13, 7}) * W), 0.0);
  ws.utmin.assign(ext(V + T), 0.0);
  ws.utmax.assign(ext(V + T), 0.0);
  ws.usol.assign(ext(F * (V + T)), 0.0);
  ws.psi.assign(ext(F * (V + T)), 0.0);
  ws.vortet1.assign(ext(dims * dims), 0.0);
  ws.ugradloc.assign(ext(dims), 0.0);
  ws.gradtem.assign(ext(D), 0.0);
}

void memory1(declaration::ThreadWorkspace& ws) {
  using namespace declaration;
  const std::size_t dof = static_cast<std::size_t>(std::max(idegfree, 1));
  const std::size_t rows = static_cast<std::size_t>(std::max(imaxdegfree, 1));
  const std::size_t np2 = static_cast<std::size_t>(std::max(numberofpoints2, 1));
  PrestoreScratch& p = ws.prestore;
  p.lscqm.assign(rows * dof, 0.0), p.qff.assign(rows * dof, 0.0), p.rff.assign(dof * dof, 0.0);
  p.qtff.assign(dof * rows, 0.0), p.invrff.assign(dof * dof, 0.0);
  p.reflectors.assign(rows * dof, 0.0), p.reduced.assign(rows * dof, 0.0);
  p.column_scale.assign(dof, 0.0);
  p.permutation.assign(dof, 0), p.permutationg.assign(dof, 0);
  p.lsqm.assign(rows * dof, 0.0), p.vellsqmat.assign(rows * (dof - 1 > 0 ? dof - 1 : 1), 0.0);
  p.basefaceval.assign(dof, 0.0), p.basefacgval.assign(dof, 0.0), p.intbs.assign(dof, 0.0);
  p.column_reference.assign(dof, 0.0);
  p.frame_verts.clear(), p.frame_volume.clear();
  p.ainvjt.fill(0.0);
  p.xder.assign(dof, 0.0), p.yder.assign(dof, 0.0), p.zder.assign(dof, 0.0);
  p.xxder.assign(dof * 6 * np2, 0.0), p.yyder.assign(dof * 6 * np2, 0.0), p.zzder.assign(dof * 6 * np2, 0.0);
  p.source_t.assign(static_cast<std::size_t>(std::max(settings.cases.turbulenceequations, 0)), 0.0);
  p.setup_allocated = true;
}

namespace {
// Swapping with an empty temporary frees the storage; clear alone would keep the capacity.
template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}
}  // namespace

// Undoes only part of memory1: the derivative arrays xder to zzder and source_t stay allocated.
// The released matrices need another memory1 before they are used again.
void memory11(declaration::ThreadWorkspace& ws) {
  declaration::PrestoreScratch& p = ws.prestore;
  release(p.lsqm), release(p.vellsqmat);
  release(p.lscqm), release(p.qff), release(p.rff), release(p.qtff), release(p.invrff);
  release(p.reflectors), release(p.reduced), release(p.column_scale);
  release(p.basefaceval), release(p.basefacgval), release(p.intbs), release(p.column_reference);
  release(p.permutation), release(p.permutationg);
  release(p.frame_verts), release(p.frame_volume);
  release(p.member_verts), release(p.member_shape), release(p.member_order), release(p.member_at);
  release(p.member_values), release(p.member_table);
  p.setup_allocated = false;
}

void least_squares_scratch(int /*n*/) {
#pragma omp parallel
  { memory1(declaration::workspace()); }
}

void allocate6_1(declaration::StencilSearchScratch& s) {
  using namespace declaration;
  // The layers of a central stencil end once they hold its positions: at most the positions
  // and one more layer of up to six neighbours of each.
  const int layers = (kMaxFaces + 1) * (imaxdegfree + 1);
  // Doubling from 16 keeps size a power of two, so size - 1 serves as an index mask, and the table
  // has at least twice as many slots as the larger count. With layers 140 and iselemt 100 the
  // target is 280, so size becomes 512 and mask 511.
  int size = 16;
  while (size < 2 * std::max(iselemt, layers)) size *= 2;
  s.seen.assign(static_cast<std::size_t>(size), 0);
  s.mask = size - 1;
  s.found.reserve(static_cast<std::size_t>(layers));
  s.found_mirror.reserve(static_cast<std::size_t>(layers));
  s.offsets.reserve(static_cast<std::size_t>(layers));
  s.layer_start.reserve(16);
  s.members.reserve(static_cast<std::size_t>(imaxdegfree + 1));
  s.shells.reserve(static_cast<std::size_t>(layers));
  s.rank_table.reserve(static_cast<std::size_t>(imaxdegfree + 1) * 3);
  s.entry_node.reserve(static_cast<std::size_t>(layers));
  s.entry_code.reserve(static_cast<std::size_t>(layers));
  s.entry_start.reserve(16);
  s.error_key = -1;
  s.error.clear();
}

void allocate6_2(declaration::StencilSearchScratch& s) {
  release(s.seen);
  s.mask = 0;
  release(s.found), release(s.layer_start), release(s.offsets), release(s.members), release(s.shells), release(s.rank_table);
  release(s.entry_node), release(s.entry_code), release(s.entry_start), release(s.found_mirror);
}

void allocate7_1(declaration::StencilSearchScratch& s) {
  const std::size_t pool = static_cast<std::size_t>(std::max(declaration::iselemt, 1));
  for (auto* v : {&s.cand_pos, &s.cand_code, &s.cand_rank, &s.cand_layer, &s.cand_order}) v->reserve(pool);
  s.cand_shell.reserve(pool);
  s.cand_taken.reserve(pool);
  s.cand_point.reserve(pool);
  s.cand_d2.reserve(pool);
  s.error_key = -1;
  s.error.clear();
}

void allocate7_2(declaration::StencilSearchScratch& s) {
  release(s.cand_pos), release(s.cand_code), release(s.cand_rank), release(s.cand_layer), release(s.cand_order),
      release(s.cand_shell), release(s.cand_taken);
  release(s.cand_point), release(s.cand_d2);
}

void create_workspaces(int nthreads) {
  // Clearing first makes every workspace start fresh instead of keeping old arrays; references
  // obtained from workspace() before this call are no longer valid.
  declaration::workspaces.clear();
  declaration::workspaces.resize(static_cast<std::size_t>(std::max(nthreads, 1)));
}

ThreadTeam granted_team() {
  // With dynamic adjustment off the runtime may not vary the team size at will, but a thread limit
  // can still grant fewer than asked, so the size is measured inside a real region.
  omp_set_dynamic(0);
  ThreadTeam team;
  team.asked = omp_get_max_threads();
#pragma omp parallel
  {
#pragma omp single
    team.granted = omp_get_num_threads();
  }
  return team;
}

ThreadTeam thread_allocation(int /*n*/) {
  const ThreadTeam team = granted_team();
  // Lowers the default too, so that later regions without num_threads, such as the one in
  // least_squares_scratch, do not outnumber the workspaces.
  if (team.granted < team.asked) omp_set_num_threads(team.granted);
  create_workspaces(team.granted);
#pragma omp parallel num_threads(team.granted)
  {
    // Each thread sizes its own arrays; where the system places pages on first touch, they land in
    // memory near that thread.
    declaration::ThreadWorkspace& ws = declaration::workspace();
    quadalloc(ws);
    allocate6_1(ws.stencil_search);
    allocate7_1(ws.stencil_search);
  }
  return team;
}

}  // namespace memory
