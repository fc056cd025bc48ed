#!/bin/bash
# The reference figure of the residual benchmark: OpenFOAM's explicit density-based solver
# rhoCentralFoam (Debian's "openfoam" package, installed here when it is missing; it is never a
# dependency of the build or of the tests) on the forward-facing step of bench_residual: the
# channel [0, 3] x [0, 1] with the step x > 0.6, y < 0.2 cut out, cubes of side 1/n, one cell
# thick, built by blockMesh from three blocks; Mach 3 inflow (rho 1.4, p 1, T 1, u 3 with
# R = 1/1.4 and gamma 1.4: sound speed 1), supersonic outflow, slip walls, inviscid gas.
# A fixed time step, no output. The solver runs twice on the same (decomposed) case, for
# steps / 4 and for steps + steps / 4 time steps; the difference of the two runs' wall-clock
# times is the time of `steps` steps, start-up and mesh reading left out. (The solver's own
# per-step ExecutionTime is CPU time in 10 ms ticks and misses the time a process waits for
# its neighbours.)
#
#   bench/peer_rhocentralfoam.sh n processes steps
#
# Prints "PEER <cells> <processes> <time steps x cells per second per core>".
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 n processes steps (n a multiple of 5)" >&2
  exit 2
fi
n=$1 np=$2 steps=$3
case "$n$np$steps" in *[!0-9]*) echo "$0: n, processes and steps are whole numbers" >&2; exit 2 ;; esac
if [ $((n % 5)) -ne 0 ] || [ "$n" -lt 5 ] || [ "$np" -lt 1 ] || [ "$steps" -lt 5 ]; then
  echo "$0: n must be a positive multiple of 5, processes at least 1, steps at least 5" >&2
  exit 2
fi

if ! command -v rhoCentralFoam >/dev/null 2>&1; then
  echo "installing Debian's openfoam (benchmark reference only)" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends openfoam >&2
fi
# The package's environment (its etc/ folder) when it ships one.
if [ -r /usr/share/openfoam/etc/bashrc ]; then
  set +eu
  # shellcheck disable=SC1091
  . /usr/share/openfoam/etc/bashrc >/dev/null 2>&1
  set -eu
fi

case_dir=$(mktemp -d "${TMPDIR:-/tmp}/peer-rhocentralfoam-XXXXXX")
if [ -z "${PEER_KEEP_CASE:-}" ]; then trap 'rm -rf "$case_dir"' EXIT; else echo "case kept in $case_dir" >&2; fi
cd "$case_dir"
mkdir -p 0 constant system

header() {  # class object
  cat <<EOF
FoamFile
{
    version     2.0;
    format      ascii;
    class       $1;
    object      $2;
}
EOF
}

# Cells per block: x 0..0.6 (below and above y = 0.2), x 0.6..3 above the step.
nx0=$((3 * n / 5)) nx2=$((12 * n / 5)) ny0=$((n / 5)) ny1=$((4 * n / 5))
cells=$((nx0 * ny0 + nx0 * ny1 + nx2 * ny1))
dz=$(awk -v n="$n" 'BEGIN { printf "%.17g", 1.0 / n }')
dt=$(awk -v n="$n" 'BEGIN { printf "%.17g", 0.1 / n }')      # Courant number about 0.4

{ header dictionary blockMeshDict; cat <<EOF
convertToMeters 1;
vertices
(
    (0 0 0) (0.6 0 0) (0 0.2 0) (0.6 0.2 0) (3 0.2 0) (0 1 0) (0.6 1 0) (3 1 0)
    (0 0 $dz) (0.6 0 $dz) (0 0.2 $dz) (0.6 0.2 $dz) (3 0.2 $dz) (0 1 $dz) (0.6 1 $dz) (3 1 $dz)
);
blocks
(
    hex (0 1 3 2 8 9 11 10) ($nx0 $ny0 1) simpleGrading (1 1 1)
    hex (2 3 6 5 10 11 14 13) ($nx0 $ny1 1) simpleGrading (1 1 1)
    hex (3 4 7 6 11 12 15 14) ($nx2 $ny1 1) simpleGrading (1 1 1)
);
edges ();
boundary
(
    inlet { type patch; faces ((0 8 10 2) (2 10 13 5)); }
    outlet { type patch; faces ((4 7 15 12)); }
    walls { type wall; faces ((0 1 9 8) (1 3 11 9) (3 4 12 11) (5 13 14 6) (6 14 15 7)); }
    frontAndBack { type empty; faces ((0 2 3 1) (2 5 6 3) (3 6 7 4) (8 9 11 10) (10 13 14 11) (11 14 15 12)); }
);
mergePatchPairs ();
EOF
} > system/blockMeshDict

control() {  # time steps
  local end
  end=$(awk -v s="$1" -v d="$dt" 'BEGIN { printf "%.17g", s * d }')
  { header dictionary controlDict; cat <<EOF
application     rhoCentralFoam;
startFrom       startTime;
startTime       0;
stopAt          endTime;
endTime         $end;
deltaT          $dt;
writeControl    timeStep;
writeInterval   1000000;
purgeWrite      0;
writeFormat     binary;
writePrecision  12;
writeCompression off;
timeFormat      general;
timePrecision   12;
runTimeModifiable false;
adjustTimeStep  no;
maxCo           0.5;
maxDeltaT       1;
EOF
  } > system/controlDict
}
short=$((steps / 4 > 2 ? steps / 4 : 2))
control "$short"

{ header dictionary fvSchemes; cat <<'EOF'
fluxScheme      Kurganov;
ddtSchemes { default Euler; }
gradSchemes { default Gauss linear; }
divSchemes { default none; div(tauMC) Gauss linear; }
laplacianSchemes { default Gauss linear corrected; }
interpolationSchemes
{
    default         linear;
    reconstruct(rho) vanLeer;
    reconstruct(U)  vanLeerV;
    reconstruct(T)  vanLeer;
}
snGradSchemes { default corrected; }
EOF
} > system/fvSchemes

{ header dictionary fvSolution; cat <<'EOF'
solvers
{
    "(rho|rhoU|rhoE)" { solver diagonal; }
    U { solver smoothSolver; smoother GaussSeidel; nSweeps 2; tolerance 1e-09; relTol 0.01; }
    e { $U; tolerance 1e-10; relTol 0; }
}
EOF
} > system/fvSolution

{ header dictionary decomposeParDict; cat <<EOF
numberOfSubdomains $np;
method          simple;
coeffs { n ($np 1 1); }
EOF
} > system/decomposeParDict

{ header dictionary thermophysicalProperties; cat <<'EOF'
thermoType
{
    type            hePsiThermo;
    mixture         pureMixture;
    transport       const;
    thermo          hConst;
    equationOfState perfectGas;
    specie          specie;
    energy          sensibleInternalEnergy;
}
mixture
{
    specie { molWeight 11640.3; }
    thermodynamics { Cp 2.5; Hf 0; }
    transport { mu 0; Pr 1; }
}
EOF
} > constant/thermophysicalProperties

{ header dictionary turbulenceProperties; echo "simulationType laminar;"; } > constant/turbulenceProperties

field() {  # name class dimensions internal inlet-condition wall-condition
  { header "$2" "$1"; cat <<EOF
dimensions      $3;
internalField   uniform $4;
boundaryField
{
    inlet { type fixedValue; value uniform $4; }
    outlet { type zeroGradient; }
    walls { type $5; }
    frontAndBack { type empty; }
}
EOF
  } > "0/$1"
}
field p volScalarField "[1 -1 -2 0 0 0 0]" 1 zeroGradient
field T volScalarField "[0 0 0 1 0 0 0]" 1 zeroGradient
field U volVectorField "[0 1 -1 0 0 0 0]" "(3 0 0)" slip

blockMesh > log.blockMesh 2>&1 || { cat log.blockMesh >&2; exit 1; }
if [ "$np" -gt 1 ]; then
  decomposePar > log.decomposePar 2>&1 || { cat log.decomposePar >&2; exit 1; }
  run=(mpirun --oversubscribe --allow-run-as-root -x OMP_NUM_THREADS=1 -n "$np" rhoCentralFoam -parallel)
else
  run=(rhoCentralFoam)
fi
# Wall-clock seconds of a whole solver run of $1 time steps (start-up included).
solve() {
  control "$1"
  local t0 t1
  t0=$(date +%s.%N)
  OMP_NUM_THREADS=1 "${run[@]}" > log.rhoCentralFoam 2>&1 || { tail -40 log.rhoCentralFoam >&2; exit 1; }
  t1=$(date +%s.%N)
  [ "$(grep -c '^ExecutionTime = ' log.rhoCentralFoam)" -eq "$1" ] || { echo "$0: the solver did not make $1 steps" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'
}
long=$((steps + short))
t_short=$(solve "$short")
t_long=$(solve "$long")
awk -v cells="$cells" -v np="$np" -v steps="$steps" -v a="$t_short" -v b="$t_long" 'BEGIN {
  if (b <= a) { print "no measurable time between the two runs" > "/dev/stderr"; exit 1 }
  printf "PEER %d %d %.6e  (%d steps in %.3f s: runs of %.3f and %.3f s)\n", cells, np, steps * cells / (b - a) / np, steps, b - a, a, b
}'
