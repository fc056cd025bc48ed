#pragma once
// What the rest of the program needs to know of the reconstruction, decided once from the
// reconstruction settings (spatiladiscret and its derived iweno, iorder, ees, wenwrt and
// typesten): its kind, the polynomial degree, the stencil family, how many stencil slots a cell
// has and in which variables the mean flow is reconstructed. The stencil search, the
// localisation, the pre-storage, the WENO driver and the allocations that size tables and
// scratch for it ask this record; only recon_traits reads the stencil count.
#include "driver/settings.hpp"

namespace declaration {

enum class ReconKind {
  linear,  // first order, or the unlimited linear reconstruction (iweno 0)
  muscl,   // MUSCL with a limiter (iweno -1)
  weno,    // WENO and CWENO (iweno 1)
};

// Variables of the mean-flow polynomials (wenwrt).
enum class ReconVariables {
  conserved = 1,
  characteristic = 2,  // per face, in the eigenvectors of the face (WENO only)
  primitive = 3,
};

struct ReconTraits {
  ReconKind kind = ReconKind::linear;
  int order = 0;   // polynomial degree (iorder)
  int family = 0;  // stencil family of WENO (ees)
  // Stencil slots of a cell: 1 the central stencil alone; WENO adds one directional stencil per
  // face (5 or 7, 9 or 15 with ees 1 and 2); 0 or less: no stencil table.
  int stencil_slots = 0;
  ReconVariables variables = ReconVariables::conserved;

  bool weno() const { return kind == ReconKind::weno; }
  // Directional stencils beside the central one.
  bool directional() const { return stencil_slots >= 2; }
  // The stencil count that sizes per-stencil scratch (at least one).
  int slots_at_least_one() const { return stencil_slots > 1 ? stencil_slots : 1; }
  // WENO of the mean flow in characteristic variables.
  bool characteristic() const { return weno() && variables == ReconVariables::characteristic; }
};

inline ReconTraits recon_traits(const Settings& s) {
  ReconTraits r;
  r.kind = s.spatial.iweno == 1 ? ReconKind::weno : s.spatial.iweno == -1 ? ReconKind::muscl : ReconKind::linear;
  r.order = s.spatial.iorder;
  r.family = s.weno.ees;
  r.stencil_slots = s.weno.typesten;
  r.variables = static_cast<ReconVariables>(s.weno.wenwrt);
  return r;
}

}  // namespace declaration
