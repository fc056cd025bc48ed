#!/bin/bash
# Peak and running memory of the program per cell, measured as a user runs it: for every case
# bench_memory_case writes a folder (Taylor-Green vortex, Euler, on a periodic box of hexahedra
# or tetrahedra; MUSCL-2 or WENO-3), the program runs it under mpirun for a few steps, and the
# resident size of every process is sampled from /proc every 0.2 s. Each process's peak is its
# VmHWM (by /usr/bin/time, which also catches a peak between two samples); the start-up size is
# the largest sampled total before the first step, the running size the median while stepping
# (flat; the last samples may catch the final checkpoint beginning), the end size the largest
# while the final solution and checkpoint are written. One row per case:
#
#   shape cells scheme PxT peak-MB kB/cell start-MB running-MB end-MB start-minus-running-MB
#
# (MB and kB of 2^20 and 2^10 bytes; peak: the sum of the processes' peaks; start, running, end:
# the sampled total over the processes).
#
#   bench/memory.sh <build> <work folder> [case ...]
#
# A case is shape:n:scheme:processes:threads:steps, e.g. hexahedra:46:WENO-3:1:4:20 (shape
# hexahedra, n^3 cells, or tetrahedra, 6 n^3); without cases the 10^5-cell cases run. About
# 10^6 cells: hexahedra:100:MUSCL-2:1:4:5 tetrahedra:55:MUSCL-2:1:4:5 (and 4:1); WENO-3 takes
# about 16 kB a hexahedron and 12 kB a tetrahedron, so that 10^6 cells need 16 and 12 GB:
# hexahedra:80:WENO-3:1:4:4 and tetrahedra:48:WENO-3:1:4:4 take 7.7 and 7.4 GB. The
# sampled series of every case is kept in "<work folder>/<case>/memory.txt" (seconds, the
# phase: 0 start-up, 1 stepping, 2 final files; the total resident MB, per process MB).
# The Taylor-Green vortex writes "CORD.dat" (the cell centres, gathered on process 0: about 72
# bytes a cell of the mesh there) as the time loop starts, as it writes a snapshot at every
# whole time: where the set-up leaves little room in the heap (MUSCL on 10^6 cells) this shows
# as a start-up size above the running size, as the final files show in the end size.
set -euo pipefail
build=$(realpath "$1")
work=$(realpath -m "$2")
shift 2
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  cases=(hexahedra:46:MUSCL-2:1:4:20 hexahedra:46:WENO-3:1:4:20 tetrahedra:26:MUSCL-2:1:4:20
         tetrahedra:26:WENO-3:1:4:20)
fi
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1
printf "%-10s %8s %-7s %4s %9s %8s %9s %10s %8s %s\n" shape cells scheme PxT peak-MB kB/cell start-MB \
  running-MB end-MB start-minus-running-MB
for c in "${cases[@]}"; do
  IFS=: read -r shape n scheme procs threads steps <<< "$c"
  folder="$work/${shape}_${n}_${scheme}_${procs}x${threads}"
  rm -rf "$folder"
  "$build/bench/bench_memory_case" "$folder" "$shape" "$n" "$scheme" "$steps"
  (cd "$folder" && OMP_NUM_THREADS=$threads exec mpirun --bind-to none -n "$procs" -x OMP_NUM_THREADS \
     sh -c 'exec /usr/bin/time -f %M -o peak.$OMPI_COMM_WORLD_RANK "$0"' "$build/ormela" > run.log 2>&1) &
  launcher=$!
  python3 - "$folder" "$launcher" "$build/ormela" "$shape" "$n" "$scheme" "$procs" "$threads" << 'EOF'
import glob, os, sys, time
folder, launcher, exe, shape, n, scheme, procs, threads = sys.argv[1:]
launcher, n, procs = int(launcher), int(n), int(procs)
cells = n ** 3 * (6 if shape == "tetrahedra" else 1)

def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return 0

def ranks():
    # The program's processes below the launcher.
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{d}/exe") != exe:
                continue
        except OSError:
            continue
        p = int(d)
        while p > 1 and p != launcher:
            p = parent(p)
        if p == launcher:
            found.append(int(d))
    return sorted(found)

def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False

def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0

def phase():
    # 0 start-up, 1 stepping, 2 final output: by the step lines and outputs in "history.txt".
    try:
        with open(os.path.join(folder, "history.txt")) as f:
            text = f.read()
    except OSError:
        return 0
    if "TIME STEP SIZE" not in text:
        return 0
    return 2 if text.count("output1") >= 2 else 1

t0 = time.time()
series, top, stepping = [], [0.0, 0.0, 0.0], []
while alive(launcher):
    ph = phase()
    per = [rss_mb(p) for p in ranks()]
    total = sum(per)
    top[ph] = max(top[ph], total)
    if ph == 1:
        stepping.append(total)
    series.append(f"{time.time() - t0:.1f} {ph} {total:.1f} " + " ".join(f"{x:.1f}" for x in per))
    time.sleep(0.2)
with open(os.path.join(folder, "memory.txt"), "w") as f:
    f.write("\n".join(series) + "\n")
time.sleep(0.5)
peaks = []
for r in range(procs):
    try:
        with open(os.path.join(folder, f"peak.{r}")) as f:
            peaks.append(int(f.read().split()[-1]) / 1024.0)
    except (OSError, ValueError, IndexError):
        peaks.append(float("nan"))
peak = sum(peaks)
running = sorted(stepping)[len(stepping) // 2] if stepping else 0.0
print(f"{shape:<10} {cells:8d} {scheme:<7} {procs}x{threads:<2} {peak:9.1f} {1024 * peak / cells:8.2f} "
      f"{top[0]:9.1f} {running:10.1f} {top[2]:8.1f} {top[0] - running:+8.1f}" + ("" if procs == 1 else
      "  per process peak " + " ".join(f"{x:.0f}" for x in peaks)), flush=True)
EOF
  wait "$launcher" || echo "case $c: the run failed, see $folder/run.log"
done
