#!/usr/bin/env bash
# Long validation runs, outside the tests (minutes to an hour on four cores): the finer meshes
# of the validation cases, through the program's set-up and time loop in-process.
#   - Sod's shock tube, N x 2 x 2 hexahedra, N = 100 .. 3200: L1 density errors and rates,
#     first order and MUSCL.
#   - The isentropic vortex over a full period (t = 10) on ORMELA_LONG_VORTEX_SIZES cells a side
#     (default 32 64 128 256 320): L2 errors of "Errors.dat" and orders, first order and
#     linear, for the shapes of VORTEX_SHAPES (default quadrilaterals triangles); the rows (h and
#     L2 error per mesh, one row per reconstruction and shape) in "vortex_orders.txt", drawn in
#     "vortex_orders.png" in OUT.
#   - WENO in 2-D over one period, three meshes each: the sine wave and the isentropic vortex on
#     quadrilaterals, triangles and perturbed quadrilaterals, every stencil family, CWENO with
#     WENO-Z, characteristic variables (orders of ORMELA_LONG_WENO_ORDERS, default 2 3 4 5 6):
#     L2 and L-infinity errors of "Errors.dat" and the orders on the finest pair; Sod and the
#     moving shock along a strip periodic in y at orders 3 and 4, every weight family in
#     conserved, characteristic and primitive variables; solid-body rotation on 64 x 64
#     quadrilaterals and triangles, orders 3 and 4, every weight family: the extremes after one
#     turn (and during it).
#   - The Mach-3 forward-facing step to t = 4 with ORMELA_LONG_STEP_CELLS cells per unit length
#     (default 40): its density field as "forward_step_density.pgm" and ".png" in OUT.
#   - 1-D problems in tubes and strips (Sod, Lax, 123, strong shock; N x 2 x 2, N x 4 x 4, N x 2,
#     N x 4): MUSCL-HLLC at N = 100, 200, 400 with every limiter against the run one cell
#     across, and the Shu-Osher errors against a fine run one cell across. Shu-Osher in strips
#     N x 8 and tubes N x 8 x 8, periodic across and between symmetry planes, N = 200 and 400,
#     under every scheme above second order, on 1, 2 and 4 processes: the transverse speed and
#     the differences within a cross-section.
#   - The implicit steady scheme against the explicit one (steps, wall time, largest state
#     difference), first order: Mach 0.5 over a 10 % circular-arc bump (ORMELA_LONG_BUMP_CELLS,
#     default 48 16; ORMELA_LONG_BUMP_CFL, default 1000; ORMELA_LONG_BUMP_RESLIMIT, default 1e-20)
#     with the block relaxation and, on quadrilaterals and hexahedra, the matrix-free one (also
#     against the block relaxation's state); the implicit states of both relaxations on 1, 2 and
#     4 processes with 1 and 4 threads against 1 x 1 (quadrilaterals and hexahedra); and the Mach-3 forward-facing step (ORMELA_LONG_STEP_CELLS, default 20
#     here; ORMELA_LONG_STEP_CFL, default 1000; ORMELA_LONG_STEP_RESLIMIT, default 1e-14), its
#     residual histories in "forward_step_residual_implicit.dat" and "_explicit.dat", drawn in
#     "forward_step_residual.png" (implicit blue, explicit red) in OUT.
#     And the turbulent flat plate (Spalart-Allmaras, Re 5e6 per unit length, y+ below 1; CFL
#     ramped to ORMELA_LONG_SA_CFL, default 10; ORMELA_LONG_SA_STEPS, default 40000;
#     ORMELA_LONG_SA_SECONDS, default 3600): the skin friction at x = 0.97 against 0.00271, along
#     the plate in "flat_plate_cf_sa.txt", plotted in ".png" in OUT with the 1/7-power law.
#   - Stokes' first problem, every gradient method and reconstruction in 2-D and 3-D: the wall
#     cells against the erf profile and the error as the wall spacing is halved twice.
#   - The laminar flat plate (Re_L 1e5, 100 x 48 cells, MUSCL, local time steps) for greengo 0 and
#     1: skin friction and drag against Blasius, the skin friction along the plate in
#     "flat_plate_cf_greengo<g>.txt" and plotted in ".png" in OUT.
#   - Dual time stepping, time accuracy: the isentropic vortex on quadrilaterals and triangles
#     (ORMELA_LONG_DUAL_CELLS a side, default 64) and the Taylor-Green vortex on hexahedra (a
#     quarter of that, at least 8), ORMELA_LONG_DUAL_STEPS steps (default 16), implicit inner
#     iterations on blocks and matrix-free, explicit ones: differences to dt/16 and orders,
#     continuous and restarted halfway.
#   - The MOOD scheme on the Shu-Osher problem: 3-D tubes with WENO of orders 3 and 4 as base
#     scheme, and the density of 200, 400, 800 cells against 6,400 with the linear scheme and
#     2-D WENO 3 as base (L1; the profiles in "shu_osher_mood.txt" and "shu_osher_mood_weno.txt",
#     plotted in "shu_osher_mood.png" and "shu_osher_mood_weno.png" in OUT); the smooth vortex
#     (2-D and extruded, WENO 3 and 4) with and without MOOD on ORMELA_LONG_MOOD_VORTEX_SIZES
#     (default 32 64 128) and ORMELA_LONG_MOOD_VORTEX_SIZES_3D (default 32 64 128) cells a side.
#   - WENO in 3-D carrying the sine wave of the periodic unit box a quarter period, hexahedra and
#     tetrahedra at orders 2 to 4 on ORMELA_LONG_WENO_SIZES cells a side (default 8 16 32): L2 and
#     L-inf errors of "Errors.dat" and orders. Sod's tube with WENO (N x 6 x 6 hexahedra
#     periodic across, N = 50, 100, 200; the same tube of tetrahedra, N of ORMELA_LONG_SOD_TET_SIZES,
#     default 20 40) for the variables and weights: the largest excursion beyond the exact ranges
#     and the L1 density errors. The Shu-Osher problem in tubes
#     N x 8 x 8 periodic across, N = 200, 400: characteristic WENO-3 against MUSCL, with Rusanov's
#     flux (compared) and HLLC (printed, with the transverse speed its shock instability reaches).
#   - WENO in 3-D (the part "weno3d"), the full table a quarter period, three meshes each: the sine wave of the periodic unit
#     box (ORMELA_LONG_WENO_SIZES cells a side, default 8 16 32) on every shape but mixed cells,
#     smoothly stretched hexahedra, perturbed tetrahedra, pyramids with their apexes moved, the
#     stencil families and CWENO on tetrahedra; the vortex extruded along z (ORMELA_LONG_WENO_VORTEX_SIZES, default 16 32
#     64) on hexahedra and tetrahedra in conserved, characteristic and primitive variables (orders
#     of ORMELA_LONG_WENO_ORDERS, default 2 3 4 5; ORMELA_LONG_WENO_PERIODS,
#     ORMELA_LONG_WENO_CFL_FACTOR and ORMELA_LONG_WENO_PERTURBATION set the time carried, scale the
#     CFL number and set the node movement of the perturbed cases; ORMELA_LONG_WENO_DISTORTION and
#     ORMELA_LONG_WENO_DISTORTION_FORM, "warped" or "planar", the amplitude and form of the
#     distorted ones). Every row also goes to "weno_orders.txt" in OUT, drawn as error against h in
#     "weno_orders_2d.png" and "weno_orders_3d.png". With ORMELA_LONG_WENO_RESUME (an absolute
#     folder) the meshes of both WENO tables run in folders of their own there, each with its
#     checkpoint every ORMELA_LONG_WENO_CHECKPOINT wall-clock seconds (default 600): a run that
#     was stopped or killed continues from its last checkpoint when started again.
# Usage: tests/long/validation.sh [BUILD [OUT [PARTS]]], PARTS some of "sod vortex step
# implicit dual symmetry stokes plate mood weno weno3d" (default all). Every run is niced and
# pinned to the cores of ORMELA_LONG_CORES (default 0-3; 2 processes x 2 threads), so that two
# parts can run side by side on cores of their own.
# Each part ends by writing its results file, results/PART.md at the top of the repository
# (ORMELA_RESULTS names another folder): one section per run of the tests, holding the tables the
# tests printed (their titles, headers and rows, as Markdown; tests/long/results_tables.awk) and
# any other line of theirs the run kept (failures), and the part's pictures, copied beside it
# from OUT. A part run again replaces its file. A part longer than the machine can be kept for
# is finished over several starts with ORMELA_LONG_CONTINUE=1, which skips the runs that ended
# before: until the part ends, its runs' lines are kept beside the results file (PART.gathered),
# so that, committed, they reach the next start on another checkout or machine. With
# ORMELA_LONG_WENO_RESUME the WENO tables' meshes continue from their checkpoints too.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
out="${2:-/work/pictures}"
parts="${3:-sod vortex step implicit dual symmetry stokes plate mood weno weno3d}"
cores="${ORMELA_LONG_CORES:-0-3}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
results="${ORMELA_RESULTS:-$here/../../results}"
mkdir -p "$results"
results="$(cd "$results" && pwd)"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1 \
  OMPI_MCA_mpi_yield_when_idle=1 OMP_WAIT_POLICY=PASSIVE OMPI_MCA_hwloc_base_binding_policy=none
export ORMELA_LONG_VALIDATION="$out"
binary="$build/tests/test_advance"
# The lines of the current part, kept in RESULTS/PART.gathered until the part ends: "@@run
# FILTER", "@@commit COMMIT" and "@@time SECONDS" around each run's lines. With ORMELA_LONG_CONTINUE set, a part started
# again (after it was stopped or killed) keeps the runs that ended before and skips them, and
# the results file shows each run's commit; otherwise a part starts afresh.
gathered=""
commit_now() {
  local c
  c="$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  # The results folder is left out: an unfinished part's lines are written there.
  if ! git -C "$here" diff --quiet HEAD -- ':(top)' ':(top,exclude)results' 2>/dev/null; then
    c="$c with local changes"
  fi
  echo "$c"
}
start_part() {
  gathered="$results/$1.gathered"
  continuing=""
  if [ -n "${ORMELA_LONG_CONTINUE:-}" ] && [ -s "$gathered" ]; then
    # The runs that ended (an "@@time" line closes them); a run cut short is dropped.
    awk '/^@@run /{ block = "" } { block = block $0 "\n" }
         /^@@time /{ printf "%s", block; block = "" }' "$gathered" >"$gathered.kept"
    mv "$gathered.kept" "$gathered"
    continuing=1
  else
    : >"$gathered"
  fi
}
# Whether this part's continued run already holds a finished run of that name.
ended_before() {
  [ -n "$continuing" ] && grep -qxF "@@run $1" "$gathered"
}
# run FILTER [BINARY]: one run of the tests; np (processes) and label (a run's own name beside
# the filter, when one filter runs in pieces) are taken from the caller's variables.
run() {
  local name="$1${np:+ ($np processes)}${label:+ ($label)}"
  if ended_before "$name"; then
    echo "== $name: ended before (kept)"
    return
  fi
  echo "== $name ($(date -u +%H:%M:%S), load $(cut -d' ' -f1-3 /proc/loadavg))"
  local start=$SECONDS
  printf '@@run %s\n@@commit %s\n' "$name" "$(commit_now)" >>"$gathered"
  nice -n 10 taskset -c "$cores" mpirun -np "${np:-2}" "${2:-$binary}" --gtest_filter="$1" --gtest_brief=1 2>&1 |
    grep -E "^(### |[|]|Sod|vortex|forward step|bump|MUSCL-HLLC|Shu-Osher|blast|Stokes|flat plate|dual time|WENO|initcond)|FAILED|Failure|error|Expected|actual|Which" |
    tee -a "$gathered" || true
  echo "   $((SECONDS - start)) s"
  echo "@@time $((SECONDS - start))" >>"$gathered"
}
# A picture of the part: copied from OUT beside the results file, and shown in it.
pictures=()
picture() {
  if [ -f "$out/$1" ]; then
    cp "$out/$1" "$results/$1"
    pictures+=("$1")
  fi
}
# The results file of a part, from the lines its runs gathered: per run, the tables the tests
# printed (results_tables.awk), then their other lines as a block.
write_results() {
  local file="$results/$1.md" commit
  commit="$(commit_now)"
  {
    echo "# Long validation: $1"
    echo
    echo "Written by \`tests/long/validation.sh\` (part \"$1\") on $(date -u '+%Y-%m-%d %H:%M') UTC, commit $commit,"
    echo "$(nproc) cores; every run on cores $cores, 2 processes x 2 threads unless its heading says otherwise."
    if [ -n "$continuing" ]; then
      echo "The part was continued (ORMELA_LONG_CONTINUE): each run's heading gives its commit."
    fi
    awk -v commits="$continuing" -f "$here/results_tables.awk" "$gathered"
    for p in "${pictures[@]}"; do
      printf '\n![%s](%s)\n' "$p" "$p"
    done
  } >"$file"
  echo "   results: $file"
  rm -f "$gathered"
  pictures=()
}
for part in $parts; do
  start_part "$part"
  case "$part" in
    sod) run 'Validation.SodShockTubeConvergesToTheExactSolution' ;;
    vortex)
      [ -n "$continuing" ] || rm -f "$out/vortex_orders.txt"
      for shape in ${VORTEX_SHAPES:-quadrilaterals triangles}; do
        run "Shapes/VortexOrder.ErrorFallsAtTheDesignOrder/$shape"
      done
      python3 "$here/plot_orders.py" "$out/vortex_orders.txt" "$out/vortex_orders.png" 2 ||
        echo "   the vortex order picture not drawn"
      picture vortex_orders.png ;;
    step)
      run 'Validation.MachThreeForwardStepStaysPositive'
      python3 "$here/pgm_to_png.py" "$out/forward_step_density.pgm" "$out/forward_step_density.png" 4
      picture forward_step_density.png ;;
    implicit)
      run 'Validation.ImplicitBumpReachesTheExplicitSteadyState'
      run 'Validation.MatrixFreeBumpReachesTheExplicitSteadyState'
      for np in 1 2 4; do run 'Validation.ImplicitBumpAgreesOverProcessesAndThreads'; done
      unset np
      run 'Validation.ImplicitForwardStepReachesTheExplicitSteadyState'
      python3 "$here/plot_residuals.py" "$out/forward_step_residual.png" "$out/forward_step_residual_implicit.dat" \
        "$out/forward_step_residual_explicit.dat"
      picture forward_step_residual.png
      run 'ViscousValidation.TurbulentFlatPlateMatchesTheEstablishedSkinFriction'
      python3 "$here/plot_cf.py" "$out/flat_plate_cf_sa.txt" "$out/flat_plate_cf_sa.png" 0.008
      picture flat_plate_cf_sa.png ;;
    dual) run 'Schemes/DualTimeValidation.*' ;;
    symmetry)
      for np in 1 2 4; do run 'CongruentCrossSectionsLong.*' "$build/tests/test_advance_mpi"; done
      unset np
      run 'OneDimensionalLong.*' ;;
    stokes) run 'ViscousValidation.StokesFirstProblemErrorFallsAtTheGradientsOrder' ;;
    plate)
      for g in 0 1; do
        export ORMELA_LONG_PLATE_GREENGO=$g
        run 'ViscousValidation.LaminarFlatPlateMatchesBlasius'
        python3 "$here/plot_cf.py" "$out/flat_plate_cf_greengo$g.txt" "$out/flat_plate_cf_greengo$g.png" 0.01
        picture "flat_plate_cf_greengo$g.png"
      done ;;
    mood)
      run 'MoodValidation.*'
      python3 "$here/plot_profiles.py" "$out/shu_osher_mood.txt" "$out/shu_osher_mood.png"
      python3 "$here/plot_profiles.py" "$out/shu_osher_mood_weno.txt" "$out/shu_osher_mood_weno.png"
      picture shu_osher_mood.png
      picture shu_osher_mood_weno.png ;;
    weno)
      run 'WenoOrderValidation.ShockStripsStayWithinTheExactRange'
      # The 2-D table in pieces (one wave at one order each, a few minutes to an hour or two on
      # four cores), so that a continued part keeps every piece that ended.
      for wave in sine vortex; do
        for order in ${ORMELA_LONG_WENO_ORDERS:-2 3 4 5 6}; do
          ORMELA_LONG_WENO_CASES="$wave," ORMELA_LONG_WENO_ORDERS=$order label="$wave, order $order" \
            run 'WenoOrderValidation.FullTableOverOnePeriod'
        done
      done
      run 'WenoOrderValidation.SolidBodyRotationStaysWithinItsRange'
      rm -f "$out/weno_orders_2d.png"
      python3 "$here/plot_weno_orders.py" "$out/weno_orders.txt" "$out/weno_orders_2d.png" /dev/null ||
        echo "   the WENO order picture not drawn"
      picture weno_orders_2d.png
      run 'Validation.WenoSineWaveErrorFallsAtTheDesignOrder'
      run 'Weights/WenoSodValidation.*:-*tetrahedra'
      ORMELA_LONG_SOD_SIZES="${ORMELA_LONG_SOD_TET_SIZES:-20 40}" run 'Weights/WenoSodValidation.*tetrahedra'
      run 'OneDimensionalLong.ShuOsherWenoBeatsMuscl' ;;
    weno3d)
      run 'WenoOrderValidation.FullTable3dOverAQuarterPeriod'
      rm -f "$out/weno_orders_2d.png" "$out/weno_orders_3d.png"
      python3 "$here/plot_weno_orders.py" "$out/weno_orders.txt" "$out/weno_orders_2d.png" "$out/weno_orders_3d.png" ||
        echo "   the WENO order pictures not drawn"
      picture weno_orders_3d.png ;;
    *) echo "unknown part $part" >&2; exit 2 ;;
  esac
  write_results "$part"
done
"$here/pictures.sh" "$out"
