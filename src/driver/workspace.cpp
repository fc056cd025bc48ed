#include "driver/workspace.hpp"

#include <omp.h>

#include <algorithm>

#include "driver/declaration.hpp"

namespace declaration {

std::vector<ThreadWorkspace> workspaces;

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
}

void create_workspaces(int nthreads) {
  declaration::workspaces.clear();
  declaration::workspaces.resize(static_cast<std::size_t>(std::max(nthreads, 1)));
}

void thread_allocation(int /*n*/) {
  create_workspaces(omp_get_max_threads());
#pragma omp parallel
  {
    quadalloc(declaration::workspace());
    recon_scratch_allocation(declaration::workspace().recon);
  }
}

}  // namespace memory
