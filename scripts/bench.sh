#!/usr/bin/env bash
# Builds the benchmarks of bench/ in the Release build (build), runs them one
# after the other and prints one table: what, ours, the anchor, the ratio,
# the goal and whether it holds, with the machine and the load average at the
# start and the end (the goals that need free processors hold only on a quiet
# machine). The rows come from the RESULT lines the benchmarks print (see
# bench/result.h); a benchmark without goals gives its Google Benchmark times.
# Each benchmark's whole output is kept in build/bench/<name>.txt. Exits 1
# when a benchmark fails to build or run; a goal not held is only reported.
#
#   scripts/bench.sh [NAME...]      (default: every benchmark; e.g. blend vm)
#   JOBS=3 scripts/bench.sh         (JOBS: build jobs, default nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench

# Arguments that keep each run short; the others run as they are.
declare -A ARGS=(
  [bench_blend]="--benchmark_min_time=0.1"
  [bench_text]="--benchmark_min_time=0.1"
  [bench_trees]="--benchmark_min_time=0.1"
  [bench_expressions]="--benchmark_min_time=0.1"
  [bench_pack_index]="--benchmark_min_time=0.1"
)

# Benchmarks that time a real X server with a window manager run on a private
# Xvfb with openbox (started here, gone after the run); the others start their
# own Xvfb when they need one (bench_idle, bench_startup) or run on SDL's
# dummy driver.
declare -A NEEDS_WM=(
  [bench_windows]=1
)

# Runs "$@" on a private 1920x1080 Xvfb once openbox has announced itself on
# the root window.
with_wm() {
  xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    openbox --sm-disable >/dev/null 2>&1 & wm=$!
    for _ in $(seq 300); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.1
    done
    "$@"; code=$?
    kill $wm 2>/dev/null; wait $wm 2>/dev/null
    exit $code
  ' bash "$@"
}

# Every benchmark program of bench/: one per .cpp there, and those a
# subfolder's CMakeLists.txt adds.
all=()
for f in bench/*.cpp; do all+=("bench_$(basename "$f" .cpp)"); done
for f in bench/*/CMakeLists.txt; do
  all+=($(sed -n 's/^ *add_executable(\(bench_[A-Za-z0-9_]*\).*/\1/p' "$f"))
done
# The bare SDL2 programs (bench_*_bare) are what bench_idle and bench_startup
# run beside the real program, not benchmarks: run alone, one waits forever.
mapfile -t all < <(printf '%s\n' "${all[@]}" | grep -v '_bare$' | sort -u)

picked=()
for a in "$@"; do
  a=bench_${a#bench_}
  if ! printf '%s\n' "${all[@]}" | grep -qx "$a"; then
    echo "bench.sh: no benchmark '$a'; they are: ${all[*]}" >&2
    exit 2
  fi
  picked+=("$a")
done
[ ${#picked[@]} -gt 0 ] || picked=("${all[@]}")

source scripts/deps.sh
kestrel_install_deps

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# A benchmark whose library is missing is not a target (bench/vm without Lua).
targets=$(ninja -C build -t targets all | sed -n 's/^\(bench_[A-Za-z0-9_]*\): phony$/\1/p')
build=() status=0
for b in "${picked[@]}"; do
  if grep -qx "$b" <<<"$targets"; then build+=("$b"); else echo "bench.sh: $b is not built here (see cmake's output)" >&2; status=1; fi
done
mkdir -p "$out"
echo "== building ${build[*]}"
# The codec modules are loaded by the image and save benchmarks.
cmake --build build -j "${JOBS:-$(nproc)}" --target "${build[@]}" kestrel_modules >"$out/build.log" 2>&1 || {
  tail -n 30 "$out/build.log" >&2
  echo "bench.sh: the build failed (build/bench/build.log)" >&2
  exit 1
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
started=$(date '+%Y-%m-%d %H:%M')
load_start=$(loadavg)
rows=$out/rows.txt
: >"$rows"
for b in "${build[@]}"; do
  echo "== $b" >&2
  read -r -a args <<<"${ARGS[$b]:-}"
  if [ -n "${NEEDS_WM[$b]:-}" ]; then
    runner=(with_wm)
  else
    runner=(env SDL_VIDEODRIVER=dummy)
  fi
  if ! "${runner[@]}" "build/bin/$b" ${args[@]+"${args[@]}"} >"$out/$b.txt" 2>&1; then
    echo "bench.sh: $b failed (build/bench/$b.txt)" >&2
    echo "RESULT | ${b#bench_}: FAILED, see build/bench/$b.txt | - | - | - | -" >>"$rows"
    status=1
    continue
  fi
  if grep -q '^RESULT |' "$out/$b.txt"; then
    grep '^RESULT |' "$out/$b.txt" >>"$rows"
  else
    # Google Benchmark's console rows: name, time, unit, CPU, unit, iterations.
    # Google Benchmark's console rows (name, time, unit, CPU time, unit,
    # iterations), the time in the unit that suits it.
    awk -v p="${b#bench_}" '$2 ~ /^[0-9.]+$/ && $3 ~ /^(ns|us|ms|s)$/ && $4 ~ /^[0-9.]+$/ && $6 ~ /^[0-9]+$/ {
      t = $2 * ($3 == "s" ? 1e9 : $3 == "ms" ? 1e6 : $3 == "us" ? 1e3 : 1)
      u = t >= 1e9 ? "s" : t >= 1e6 ? "ms" : t >= 1e3 ? "us" : "ns"
      t /= (u == "s" ? 1e9 : u == "ms" ? 1e6 : u == "us" ? 1e3 : 1)
      printf "RESULT | %s: %s | %.4g %s | - | - | -\n", p, $1, t, u }' "$out/$b.txt" >>"$rows"
  fi
done
load_end=$(loadavg)

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo
echo "$started, $(nproc) processors ($cpu); load average at the start $load_start, at the end $load_end"
# The goal is on the ratio: "<= x" or ">= x".
awk -F' [|] ' '
  function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
  {
    what = trim($2); ours = trim($3); anchor = trim($4); ratio = trim($5); goal = trim($6)
    holds = "-"
    if (goal ~ /^(<=|>=) *[0-9.]+$/ && ratio ~ /^[0-9.e+-]+$/) {
      limit = goal; sub(/^(<=|>=) */, "", limit)
      ok = (goal ~ /^<=/) ? (ratio + 0 <= limit + 0) : (ratio + 0 >= limit + 0)
      holds = ok ? "yes" : "NO"
      if (ok) held++; else missed++
    } else if (goal != "-") {
      holds = "?"
    }
    n++; W[n] = what; O[n] = ours; A[n] = anchor; R[n] = ratio; G[n] = goal; H[n] = holds
    if (length(what) > ww) ww = length(what)
    if (length(anchor) > wa) wa = length(anchor)
  }
  END {
    if (ww < 4) ww = 4
    if (wa < 6) wa = 6
    fmt = "%-" ww "s  %12s  %-" wa "s  %7s  %-7s  %s\n"
    printf fmt, "what", "ours", "anchor", "ratio", "goal", "holds"
    for (i = 1; i <= n; i++) printf fmt, W[i], O[i], A[i], R[i], G[i], H[i]
    printf "%d goals held, %d not\n", held, missed
  }' "$rows"
exit $status
