#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/: configures and builds the clang
# fuzzing build (build-fuzz, AddressSanitizer and UndefinedBehaviorSanitizer)
# when needed, makes the seeds each target reads, runs each target for
# SECONDS on its corpus build-fuzz/corpus/<target> and prints one line per
# target: the runs, libFuzzer's coverage (cov: edges, ft: features), the
# corpus size and what it found. Inputs that crash, leak, time out or run out
# of memory are written to build-fuzz/findings/<target>/, each run's output to
# build-fuzz/logs/<target>.log. Exits 1 when any target found something or
# did not run.
#
#   scripts/fuzz.sh [TARGET...|all] [SECONDS]     (default: all, 60 s each)
#   scripts/fuzz.sh pack_reader save_loader 300
#   JOBS=3 scripts/fuzz.sh all 20                 (JOBS: build jobs, default nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-fuzz

# One row per target: name | seeds | libFuzzer options | environment.
# Seeds: a checked-in folder, "made" (written by make_fuzz_seeds into
# build-fuzz/seeds/<target> when the target is built), "packs" (ktpack over
# fuzz/seeds/pack), "wavs" or "oggs" (ktsynth, and sox for MS ADPCM), or "-"
# (the target builds everything from its input). FUZZ_XVFB=1 in the
# environment runs the target under xvfb-run (a private X server with GL).
TARGETS=(
  "pack_reader      | packs                 | -max_len=16384                    |"
  "compiled_loader  | made                  |                                   | KESTREL_NO_DIALOGS=1"
  "expressions      | -                     |                                   |"
  "object_paths     | -                     |                                   |"
  "save_loader      | fuzz/seeds/save_loader |                                  |"
  "png_module       | made                  |                                   |"
  "gif_decoder      | made                  | -rss_limit_mb=2048                |"
  "kim_decoder      | fuzz/seeds/kim        | -rss_limit_mb=2048                |"
  "bmp_decoder      | fuzz/seeds/bmp        | -rss_limit_mb=2048                |"
  "jpeg_decoder     | fuzz/seeds/jpeg       | -rss_limit_mb=2048                |"
  "frameanim_loader | fuzz/seeds/frameanim  | -rss_limit_mb=2048                |"
  "image_ops        | made                  | -max_len=40000 -rss_limit_mb=2048 |"
  "text_drawing     | -                     |                                   |"
  "compositor       | -                     | -max_len=512                      |"
  "drop_list        | -                     |                                   |"
  "wav_source       | wavs                  | -rss_limit_mb=2048                |"
  "ogg_source       | oggs                  | -rss_limit_mb=2048                |"
  "window_commands  | made                  | -rss_limit_mb=4096                |"
  "screen_sizes     | -                     | -rss_limit_mb=4096 -max_len=121 -len_control=0 -report_slow_units=60 | KESTREL_NO_DIALOGS=1"
  "csv              | made                  | -rss_limit_mb=512                 |"
  "registry_store   | made                  | -rss_limit_mb=512                 |"
  "clipboard_text   | made                  |                                   |"
  "tokenize_line    | made                  |                                   |"
  "image_export     | made                  | -rss_limit_mb=2048                |"
  "edit_field       | made                  |                                   | KESTREL_NO_DIALOGS=1"
  "dialog_text      | made                  |                                   | KESTREL_NO_DIALOGS=1"
  "menu_layout      | made                  | -rss_limit_mb=2048                | KESTREL_NO_DIALOGS=1"
  "device_draw      | made                  | -rss_limit_mb=4096                | KESTREL_NO_DIALOGS=1 FUZZ_XVFB=1"
  "movie            | clips                 | -rss_limit_mb=4096 -max_len=200000 |"
  "tray_calls       | made                  |                                   |"
)

trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  printf '%s' "${s%"${s##*[![:space:]]}"}"
}

declare -A SEEDS OPTS ENVS
names=()
for row in "${TARGETS[@]}"; do
  IFS='|' read -r n s o e <<<"$row"
  n=$(trim "$n")
  names+=("$n")
  SEEDS[$n]=$(trim "$s")
  OPTS[$n]=$(trim "$o")
  ENVS[$n]=$(trim "$e")
done
# A fuzzer added to fuzz/ without a row still runs, with no seeds or options.
for f in fuzz/*.cpp; do
  n=$(basename "$f" .cpp)
  if [ -z "${SEEDS[$n]+x}" ]; then
    echo "fuzz.sh: fuzz/$n.cpp has no row in the table; running it without seeds or options" >&2
    names+=("$n")
    SEEDS[$n]=-
    OPTS[$n]=
    ENVS[$n]=
  fi
done

seconds=60
picked=()
for a in "$@"; do
  if [[ $a =~ ^[0-9]+$ ]]; then
    seconds=$a
  elif [ "$a" = all ]; then
    picked+=("${names[@]}")
  else
    a=${a#fuzz_}
    if [ -z "${SEEDS[$a]+x}" ]; then
      echo "fuzz.sh: no target '$a'; the targets are: ${names[*]}" >&2
      exit 2
    fi
    picked+=("$a")
  fi
done
[ ${#picked[@]} -gt 0 ] || picked=("${names[@]}")

source scripts/deps.sh
kestrel_install_deps

if [ ! -f "$out/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON -DKESTREL_BENCH=OFF >/dev/null
fi
build=()
for n in "${picked[@]}"; do
  build+=("fuzz_$n")
  case ${SEEDS[$n]} in
    packs) build+=(ktpack) ;;
    wavs | oggs) build+=(ktsynth) ;;
    made) build+=(fuzz_seeds) ;;
    clips) build+=(kestrel_clips) ;;
  esac
done
mapfile -t build < <(printf '%s\n' "${build[@]}" | sort -u)
echo "== building ${build[*]} in build-fuzz"
cmake --build "$out" -j "${JOBS:-$(nproc)}" --target "${build[@]}" >"$out/build.log" 2>&1 || {
  tail -n 30 "$out/build.log" >&2
  echo "fuzz.sh: the build failed (build-fuzz/build.log)" >&2
  exit 1
}

# The folder of seeds a target reads; makes the seeds that are generated.
make_seeds() {
  local n=$1 kind=${SEEDS[$1]} d=$out/seeds/$1
  case $kind in
    -) return 0 ;;
    made) ;;
    packs)
      mkdir -p "$d"
      "$out/bin/ktpack" --stored fuzz/seeds/pack "$d/stored.kar" >/dev/null || return 1
      "$out/bin/ktpack" fuzz/seeds/pack "$d/deflated.kar" >/dev/null || return 1
      "$out/bin/ktpack" --no-repair fuzz/seeds/pack "$d/norepair.kar" >/dev/null || return 1
      ;;
    wavs)
      mkdir -p "$d"
      for f in pcm8 pcm16 pcm24 float alaw mulaw ima; do
        "$out/bin/ktsynth" "$d/$f.wav" 300 8000 2 1 $f >/dev/null || return 1
      done
      sox -D "$d/pcm16.wav" -e ms-adpcm "$d/msadpcm.wav" || return 1
      ;;
    clips)
      # The build's movie clips, each behind the four bytes the movie
      # fuzzer reads first (mode, sizes, tick step), once for the library
      # and once for the player's decoding.
      mkdir -p "$d"
      for f in "$out"/clips/*; do
        { printf '\x02\x20\x10\x01'; cat "$f"; } >"$d/$(basename "$f")" || return 1
        { printf '\x04\x20\x10\x03'; cat "$f"; } >"$d/player-$(basename "$f")" || return 1
      done
      ;;
    oggs)
      mkdir -p "$d"
      "$out/bin/ktsynth" "$d/a.ogg" 500 8000 1 >/dev/null || return 1
      "$out/bin/ktsynth" "$d/b.ogg" 400 22050 2 >/dev/null || return 1
      ;;
    *) d=$root/$kind ;;
  esac
  [ -d "$d" ] || {
    echo "fuzz.sh: the seeds of $n ($d) are missing" >&2
    return 1
  }
  printf '%s' "$d"
}

mkdir -p "$out/logs"
status=0
echo "== $seconds s per target"
for n in "${picked[@]}"; do
  corpus=$out/corpus/$n findings=$out/findings/$n log=$out/logs/$n.log
  mkdir -p "$corpus" "$findings"
  seeds=$(make_seeds "$n") || {
    printf '%-17s not run: its seeds could not be made\n' "$n"
    status=1
    continue
  }
  before=$(ls -A "$findings")
  read -r -a opts <<<"${OPTS[$n]}"
  read -r -a envs <<<"${ENVS[$n]}"
  runner=()
  if [[ " ${envs[*]-} " == *" FUZZ_XVFB=1 "* ]]; then
    runner=(xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp")
  fi
  rc=0
  env ${envs[@]+"${envs[@]}"} ${runner[@]+"${runner[@]}"} "$out/bin/fuzz_$n" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" ${opts[@]+"${opts[@]}"} "$corpus" ${seeds:+"$seeds"} >"$log" 2>&1 || rc=$?

  runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -n 1 || true)
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  new=$(comm -13 <(printf '%s\n' "$before" | sort) <(ls -A "$findings" | sort) | grep -v '^$' || true)
  found=""
  for f in $new; do found+=" ${f%%-*} build-fuzz/findings/$n/$f"; done
  if [ -n "$found" ]; then
    status=1
    result="FOUND:$found"
  elif [ "$rc" -ne 0 ]; then
    status=1
    result="failed (exit $rc; build-fuzz/logs/$n.log)"
  else
    result="nothing found"
  fi
  printf '%-17s runs %9s  %-20s  corpus %6s  %s\n' "$n" "${runs:-?}" "${cov:-cov: ? ft: ?}" \
    "$(ls -A "$corpus" | wc -l)" "$result"
done
exit $status
