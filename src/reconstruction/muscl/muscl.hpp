#pragma once
// The MUSCL reconstruction: the unlimited polynomial of a cell's central stencil limited, one
// limiter value per cell and variable (muscl/limiters.hpp), over the bounds of the cell and its
// face neighbours (limiter 3: its central stencil; 2-D limiter 9: the first 13 members of it).
// The drivers hold the work-sharing loops that facepoints/reconstruct.hpp describes: the interior
// cells, a barrier, then the boundary cells.
#include "reconstruction/facepoints/reconstruct.hpp"

namespace recon {

// Outside a MOOD cascade every cell with full_stencil 0 is reconstructed; inside one (cascade
// true) only those of them whose candidate is troubled, so that their marked neighbours keep
// the face values their fluxes were formed with.
void muscl(int n, const ReconInputs& in, bool cascade = false);
// muscl then checksol, each cell checked as soon as it is reconstructed (the same face values).
// between, when given, is called by every thread after the interior cells and before the
// boundary cells (the only ones that read ghost rows): the end of the stencil-halo exchange.
void muscl_checked(int n, const ReconInputs& in, void (*between)() = nullptr);
// muscl with every cell it reconstructs checked at once; the cells it leaves alone are not.
void muscl_own_checked(int n, const ReconInputs& in, const TroubleCheck& check);
// The same over the cells of one list (own cells, each once), ended by a barrier.
void muscl_own_checked(int n, const ReconInputs& in, const TroubleCheck& check, const std::vector<int>& list);

}  // namespace recon
