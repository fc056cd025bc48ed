#pragma once
// The run configuration: one record of records, filled once by parameters::read_ormela and
// read everywhere else. Integers are 32-bit, reals double. Every member starts at zero, so a
// setting that no branch of the reader assigns is 0.
#include <cstdint>
#include <vector>

namespace declaration {

// Largest conserved state (3-D two species: five mean-flow values, two partial densities and a
// volume fraction) and largest number of turbulence unknowns plus passive scalars per cell.
inline constexpr int kMaxVariables = 8;
inline constexpr int kMaxTurbulence = 8;

struct CaseSettings {
  int dimensiona = 0;          // 3: three-dimensional code paths; otherwise two-dimensional
  int statistics = 0;          // 1: the statistics file is created
  int code_profile = 0;        // preset selector
  int governingequations = 0;  // 1 NS, 2 Euler, 3 linear sine, 4 linear step, -1 two-species Euler
  int initcond = 0;            // initial-condition / test-case code
  int turbulence = 0;          // 1: RANS turbulence model on
  int icoupleturb = 0;         // 1: turbulence unknowns reconstructed with the mean flow
  int passivescalar = 0;       // number of passive scalars
  int multispecies = 0;        // 1: two-species stiffened-gas model ("MULTISPECIES.DAT" present)
  int nof_species = 0;         // number of species
  std::vector<double> gamma_in, mp_a_in, mp_r_in, mp_pinf;  // per species
  int itestcase = 0;           // 1 linear sine, 2 linear step, 3 Euler, 4 Navier-Stokes, 0 other
  int dims = 0;                // 2 or 3
  int nof_variables = 0;       // length of the conserved state
  int turbulencemodel = 0;     // 1 Spalart-Allmaras (2 k-omega SST: never produced)
  int turbulenceequations = 0; // number of turbulence unknowns
  int iadapt = 0;              // 1: cells outside a fixed box are marked
};

struct FreeStreamSettings {
  double rres = 0, ufreestream = 0, vvel = 0, wvel = 0, pres = 0;
  double aoa = 0, vectorx = 0, vectory = 0, vectorz = 0;
  double gamma = 0, prandtl = 0, reynolds = 0, charlength = 0;
  double uvel = 0;             // free-stream x velocity
  double visc = 0;             // reference dynamic viscosity of the Sutherland law
  double betaas = 0;           // Sutherland exponent (1.5)
  double suther = 0;           // Sutherland constant over reference temperature
  double prtu = 0;             // turbulent Prandtl number
  int swirl = 0;
  double lamx = 0, lamy = 0, lamz = 0;  // linear-advection speeds
};

struct SpatialSchemeSettings {
  int spatiladiscret = 0;  // 1 first order / linear, 2 MUSCL, 3 WENO
  int iriemann = 0;        // 1 HLLC, 2 Rusanov, 3 Roe, 4 rotated Roe-HLL, 5 Roe with tangents
  int spatialorder = 0;
  int limiter = 0;
  int poly = 0;
  int greengo = 0;
  int lmach = 0;
  int iorder = 0;          // polynomial degree of the reconstruction
  int iweno = 0;           // 1 WENO, -1 MUSCL, 0 first order / linear
  int firstorder = 0;
  int ischeme = 0;
  int igqrules = 0;        // quadrature rule index
  int fastest = 0;
  int fastest_q = 1;       // 1: face points read from the stored table (fixed)
  int guassianquadra = 0;
  int reduce_comp = 0;     // 1: one rule-weighted point per face (fixed at 0)
  int lmach_style = 0;
  double gridar1 = 0, gridar2 = 0;
  int weight_lsqr = 0;
  double hybridist = 0;
};

struct WenoSettings {
  int wenocnschar = 0;
  int ees = 0;
  int wenoz = 0;
  double wenocentralweight = 0;
  int wenwrt = 0;
  double lwci1 = 0;
  int typesten = 0;
  int iextend = 0;
  double extf = 0;
  int icompact = 0;
};

struct MoodSettings {
  int mood = 0;
  int mood_mode = 0;
  double mood_var1 = 0, mood_var2 = 0, mood_var3 = 0, mood_var4 = 0;
};

struct TimeSettings {
  int temporder = 0;
  double cfl = 0;
  double timestep = 0;
  int upperlimit = 0;
  double reslimit = 0;
  double out_time = 0;
  int ntmax = 0;
  double wallc = 0;
  int rungekutta = 0;
  int residualfreq = 0;
};

struct ImplicitSettings {
  int relax = 0;       // 3 matrix-free LU-SGS, 1 block Jacobi on stored Jacobians
  int lowmemory = 0;
};

struct BoundarySettings {
  int iboundary = 0;
  int boundtype = 0;
  double scaler = 0;
  int iperiodicity = 0;
  int lowmem = 0;
  int binio = 0;
  int emetis = 0;
};

struct OutputSettings {
  int tecplot = 0;
  double ievery = 0, ievery2 = 0, ieveryav = 0;
  int stencil_io = 0;
  int averaging = 0;
  int outsurf = 0;
  int iforce = 0;
  int nprobes = 0;
  std::vector<double> probec;  // nprobes rows of 2 or 3 coordinates, row-major
};

struct RestartSettings {
  int ires_unsteady = 0;
  int lamps = 0;
  int prev_turbmodel = 0;
  int average_restart = 0;
};

struct TurbulenceConstants {
  double cb1 = 0, cb2 = 0, sigma = 0, kappa = 0, cv1 = 0, cw2 = 0, cw3 = 0;
  double cw1 = 0;  // cb1/kappa^2 + (1 + cb2)/sigma, formed once by the reader
  double c_des_sa = 0, c_des_sst = 0;
  double sigma_k1 = 0, sigma_k2 = 0, sigma_om1 = 0, sigma_om2 = 0;
  double beta_i1 = 0, beta_i2 = 0, beta_starinf = 0, alpha_starinf = 0;
  double aa_1 = 0, r_k_sst = 0, sigma_phi = 0, c_sas = 0, eta2_sas = 0, c_smg = 0;
  double c_mu_inlet = 0, l_turb_inlet = 0, i_turb_inlet = 0, turbinit = 0;
  double schmidt_lam = 0, schmidt_turb = 0;
  int ispal = 0, des_model = 0, qsas_model = 0, vort_model = 0, zero_turb_init = 0;
};

struct NumericConstants {
  double tolsmall = 1.0e-13;
  double tolbig = 1.0e13;
  double oo2 = 0.5;
  double zero = 0.0;
  double pi = 3.141592653589793;
  double alpha = 1.0;  // BLAS scalar factors
  double beta = 0.0;
};

struct Settings {
  CaseSettings cases;
  FreeStreamSettings freestream;
  SpatialSchemeSettings spatial;
  WenoSettings weno;
  MoodSettings mood;
  TimeSettings time;
  ImplicitSettings implicit;
  BoundarySettings boundary;
  OutputSettings output;
  RestartSettings restart;
  TurbulenceConstants turb;
  NumericConstants numeric;
};

// The one test for the two-species stiffened-gas model ("MULTISPECIES.DAT" present; the
// parameter reader accepts it only with governingequations -1, and -1 only with it).
inline bool two_species(const Settings& s) { return s.cases.multispecies == 1; }

}  // namespace declaration
