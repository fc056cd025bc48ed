#!/usr/bin/env bash
# The README's pictures from the files that the long validation runs leave in their output
# folder: draws every one from its data and copies it into the pictures folder of the
# repository. A picture whose data are missing (its part not run) is named and skipped; the
# one already in the folder stays, and so does one whose drawing fails.
#   tests/long/pictures.sh OUT [DEST]      DEST default docs/pictures of the repository
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:?usage: $0 OUT [DEST]}"
dest="${2:-$here/../../docs/pictures}"
mkdir -p "$dest"
missing=()
# picture <name in DEST> <data file in OUT> <command drawing OUT/name...>
picture() {
  local name=$1 data=$2
  shift 2
  if [ ! -s "$out/$data" ]; then
    missing+=("$name")
    return
  fi
  if [ $# -gt 0 ] && ! "$@"; then
    missing+=("$name (drawing failed)")
    return
  fi
  if [ -s "$out/$name" ]; then cp "$out/$name" "$dest/$name"; else missing+=("$name"); fi
}
py() { python3 "$here/$1" "${@:2}"; }
picture sod_density.png sod_density.txt py plot_profiles.py "$out/sod_density.txt" "$out/sod_density.png" 0 1 0 1
picture sod_errors.png sod_errors.txt py plot_orders.py "$out/sod_errors.txt" "$out/sod_errors.png" 1
picture shu_osher_mood.png shu_osher_mood.txt py plot_profiles.py "$out/shu_osher_mood.txt" "$out/shu_osher_mood.png"
picture shu_osher_mood_weno.png shu_osher_mood_weno.txt \
  py plot_profiles.py "$out/shu_osher_mood_weno.txt" "$out/shu_osher_mood_weno.png"
picture forward_step_density.png forward_step_density.pgm \
  py pgm_to_png.py "$out/forward_step_density.pgm" "$out/forward_step_density.png" 4
picture forward_step_residual.png forward_step_residual_implicit.dat py plot_residuals.py \
  "$out/forward_step_residual.png" "$out/forward_step_residual_implicit.dat" "$out/forward_step_residual_explicit.dat"
for g in 0 1; do
  picture flat_plate_cf_greengo$g.png flat_plate_cf_greengo$g.txt \
    py plot_cf.py "$out/flat_plate_cf_greengo$g.txt" "$out/flat_plate_cf_greengo$g.png" 0.01
done
picture flat_plate_cf_sa.png flat_plate_cf_sa.txt py plot_cf.py "$out/flat_plate_cf_sa.txt" "$out/flat_plate_cf_sa.png" 0.008
picture dual_time_orders.png dual_time_orders.txt py plot_orders.py "$out/dual_time_orders.txt" "$out/dual_time_orders.png" 2
picture vortex_orders.png vortex_orders.txt py plot_orders.py "$out/vortex_orders.txt" "$out/vortex_orders.png" 2
# Both WENO pictures from one file of rows: a picture whose rows are missing is not drawn (and
# the one in DEST stays).
if [ -s "$out/weno_orders.txt" ]; then
  rm -f "$out/weno_orders_2d.png" "$out/weno_orders_3d.png"
  py plot_weno_orders.py "$out/weno_orders.txt" "$out/weno_orders_2d.png" "$out/weno_orders_3d.png" || true
fi
picture weno_orders_2d.png weno_orders.txt
picture weno_orders_3d.png weno_orders.txt
echo "pictures: $(ls "$dest" | wc -l) in $dest"
for m in "${missing[@]}"; do echo "pictures: not made from this run: $m"; done
