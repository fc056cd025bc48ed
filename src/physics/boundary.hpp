#pragma once
// Free-stream reference states and the ghost states of boundary faces.
//
// A ghost state is the state on the far side of a face of a physical boundary, built from the
// interior state at the face by the face's kind (declaration::BoundaryKind): inflow, outflow,
// symmetry, wall, periodic (nothing to do), far field. What else each kind does in the fluxes,
// gradients and output is said by its traits (boundary_traits), which that code asks.
#include <array>

#include "driver/boundary_kind.hpp"
#include "driver/declaration.hpp"
#include "physics/gas.hpp"

namespace flow_operations {

using declaration::BoundaryKind;

// How the ghost state of a face is formed.
enum class GhostForm : unsigned char {
  none,        // no ghost state: a face between cells, periodic faces
  inflow,      // the inflow reference state, or the characteristic inflow state
  outflow,     // the interior state, or the characteristic outflow state
  reflection,  // the interior state with its normal momentum reversed (reflect)
  no_slip,     // the interior state with its velocity reversed (no_slip)
  far_field,   // characteristic inflow or outflow by the sign of the normal velocity
  analytic,    // the analytic symmetry state of the 2-D case
};

// What a face of one kind does.
struct BoundaryTraits {
  bool physical;           // on the domain's boundary: the far side is a ghost state
  GhostForm ghost;         // its ghost state (ghost_form: as the run resolves it)
  bool wall;               // a solid wall: wall-constrained reconstruction rows, the wall's
                           // temperature gradient mirrored in the viscous face gradient, no
                           // eddy viscosity in 2-D, wall shear and the surface output
  bool convects_scalars;   // turbulence and passive scalars are carried through it
  bool diffuses_scalars;   // turbulence and passive scalars diffuse through it
  bool jump_term;          // the viscous face gradient takes the jump term (at a far-field face
                           // against the ghost state)
};

// The traits of every kind, in the order of the enumeration.
inline constexpr std::array<BoundaryTraits, declaration::kBoundaryKinds> kBoundaryTraits = {{
    // physical ghost form             wall   convects diffuses jump
    {false, GhostForm::none,       false, true,  true,  true},   // none
    {true,  GhostForm::inflow,     false, true,  true,  false},  // inflow
    {true,  GhostForm::outflow,    false, true,  true,  false},  // outflow
    {true,  GhostForm::reflection, false, false, false, false},  // symmetry
    {true,  GhostForm::no_slip,    true,  false, true,  false},  // wall
    {false, GhostForm::none,       false, true,  true,  true},   // periodic
    {true,  GhostForm::far_field,  false, true,  true,  true},   // far field
}};

constexpr const BoundaryTraits& boundary_traits(BoundaryKind k) {
  return kBoundaryTraits[static_cast<std::size_t>(declaration::index_of(k))];
}
// The traits of face f of cell e (of none for a face without a boundary record).
inline const BoundaryTraits& face_traits(const declaration::ElementRecord& e, int f) {
  return boundary_traits(declaration::face_kind(e, f));
}

// Where and when a ghost state is asked for: the outward unit normal of the face (pointing out
// of the interior cell; nz unused in 2-D), a point of the face (read by the 2-D analytic symmetry
// states), the physical time and the time-step counter (the case-430 inflow law and its log).
struct BoundaryPoint {
  double nx = 0, ny = 0, nz = 0;
  double pox = 0, poy = 0, poz = 0;
  double t = 0;
  int it = 0;
};

// Work values a ghost state leaves behind: the reference state and the interior state in
// primitive form, the ghost state of a characteristic formula in primitive form, the gas-model
// values, and the far-field character of the last far-field face (-1 inflow, -2 outflow), which
// the implicit sweeps read.
struct GhostScratch {
  std::array<double, kMaxVariables> subson1{}, subson2{}, subson3{};
  GasScratch gas;
  int ibfc = 0;
};

// What the ghost states need of the settings: a constant record made once (boundary_model)
// outside the per-point loops.
struct BoundaryModel {
  GasModel gas;
  declaration::FreeStreamSettings freestream;
  int boundtype = 0;            // 0: inflow and outflow faces take the reference or interior state
  int initcond = 0;             // the case (analytic 2-D symmetry states)
  int itestcase = 0;            // 3: walls are slip walls
  int turbulence = 0;           // the turbulence model is on
  int turbulenceequations = 0;  // turbulence unknowns before the passive scalars
  int passivescalar = 0;
  double turbinit = 0;          // inflow turbulence unknown over the reference viscosity
  double tolsmall = 0;          // guard of the Mach-number test
  double oo2 = 0.5;
  bool case430 = false;         // the 2-D two-species inflow law of case 430
  bool analytic_symmetry = false;  // the case has analytic 2-D symmetry states
  // Two species: volume fractions, densities, ratios of specific heats and stiffening pressures
  // of the reference state.
  std::array<double, 2> a_in{}, r_in{}, gamma_in{}, pinf_in{};
};

BoundaryModel boundary_model(const declaration::Settings& s);

// Reference state in conserved form (nof_variables entries): the free stream of the model,
// single gas or two-species mixture; inflow and outflow are the same state except for the 2-D
// inflow of the two-species case 430, whose vertical velocity follows a law in time.
void inflow(const BoundaryModel& bm, double* state, GasScratch& g);
void outflow(const BoundaryModel& bm, double* state, GasScratch& g);
void inflow2d(const BoundaryModel& bm, double* state, const BoundaryPoint& at, GasScratch& g);
void outflow2d(const BoundaryModel& bm, double* state, GasScratch& g);

// The inflow velocity of case 430 at time t.
double case430_inflow_velocity(double t);

// The ghost form of kind k in the run of bm, in D dimensions: walls of the Euler equations
// reflect; 2-D symmetry faces of a case with analytic states take them.
template <int D>
constexpr GhostForm ghost_form(const BoundaryModel& bm, BoundaryKind k) {
  const BoundaryTraits& t = boundary_traits(k);
  if (t.wall && bm.itestcase == 3) return GhostForm::reflection;
  if (D == 2 && t.ghost == GhostForm::reflection && !t.wall && bm.analytic_symmetry) return GhostForm::analytic;
  return t.ghost;
}

// The ghost states made of the interior state alone, for a value type T of one point (double)
// or of several points side by side (riemann::Lanes): lv, rv the m entries of the interior and
// the ghost state, n the unit normal. reflect: the normal momentum reversed; no_slip: the
// velocity reversed.
template <int D, class T>
inline void reflect(const double* n, const T* lv, T* rv, int m) {
  T mn{};
  for (int k = 0; k < D; ++k) mn += n[k] * lv[1 + k];
  for (int k = 0; k < m; ++k) rv[k] = lv[k];
  for (int k = 0; k < D; ++k) rv[1 + k] = lv[1 + k] - 2.0 * mn * n[k];
}
template <int D, class T>
inline void no_slip(const T* lv, T* rv, int m) {
  for (int k = 0; k < m; ++k) rv[k] = lv[k];
  for (int k = 0; k < D; ++k) rv[1 + k] = -lv[1 + k];
}
// The ghost state of form f when it is one of those (true), else nothing (false).
template <int D, class T>
inline bool interior_ghost(GhostForm f, const double* n, const T* lv, T* rv, int m) {
  if (f == GhostForm::reflection) reflect<D>(n, lv, rv, m);
  else if (f == GhostForm::no_slip) no_slip<D>(lv, rv, m);
  else return false;
  return true;
}

// Ghost state of a boundary face of kind `kind`. leftv: the interior conserved state
// (nof_variables entries); rightv: receives the ghost state (entries a kind does not set keep
// their contents); cturbl, cturbr: interior and ghost turbulence unknowns and passive scalars
// (used only when the turbulence model or passive scalars are on; may be null otherwise).
// Periodic faces and none change nothing.
void boundarys(BoundaryKind kind, const BoundaryPoint& at, const double* leftv, double* rightv,
               const double* cturbl, double* cturbr, const BoundaryModel& bm, GhostScratch& w);
void boundarys2d(BoundaryKind kind, const BoundaryPoint& at, const double* leftv, double* rightv,
                 const double* cturbl, double* cturbr, const BoundaryModel& bm, GhostScratch& w);

// What the ghost states of one evaluation are formed with: the run's model, and the physical
// time and the time-step counter they see (those of the stage being evaluated).
struct GhostContext {
  BoundaryModel model;
  double t = 0.0;
  int it = 0;
};

// The ghost state of the average of own cell i across its face f, a face of a physical boundary
// (face_traits(...).physical), in `dims` dimensions: the face's kind at the face's centre (the
// mean of its vertices) with its stored outward normal, at the time and step of g. mean: the
// cell's average (nvar entries); turb: its turbulence and passive-scalar values (nt entries,
// null when nt is 0). ghost (nvar entries) and ghost_turb (nt entries; unused when nt is 0)
// receive the ghost state; entries the kind does not set keep the average's. Shared by every
// reader of a ghost state of a cell's average (the Green-Gauss gradients, the face eigensystems
// of characteristic WENO), so that they see the same state.
void average_ghost(const GhostContext& g, int dims, int i, int f, const double* mean, const double* turb, int nvar,
                   int nt, double* ghost, double* ghost_turb);

// The linearisation of the ghost state of a face: the derivative of the state that boundarys /
// boundarys2d form from the interior state leftv with respect to that state, at leftv, over the
// mean-flow entries (nof_variables) followed by nt turbulence unknowns and passive scalars (the
// derivative does not depend on their values): g[r * (nof_variables + nt) + c] = d ghost_r /
// d interior_c. Entries the ghost state leaves as they are count as copies of the interior
// (every caller presets them so). The branch is the one the ghost state takes at leftv (at a
// switch, as between inflow and outflow of a far field, the derivative of that branch). A
// single gas only; the choice of branch leaves in w what the ghost state would.
void ghost_jacobian(BoundaryKind kind, const BoundaryPoint& at, const double* leftv, int nt, const BoundaryModel& bm,
                    GhostScratch& w, double* g);
void ghost_jacobian2d(BoundaryKind kind, const BoundaryPoint& at, const double* leftv, int nt,
                      const BoundaryModel& bm, GhostScratch& w, double* g);

// The analytic 2-D symmetry states of cases 30, 102 and 222 (primitive rho, u, v, p) at a face
// point and time; false for any other case.
bool analytic_symmetry_state2d(int initcond, double x, double y, double t, double* prim);

}  // namespace flow_operations
