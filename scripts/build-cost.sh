#!/usr/bin/env bash
# The CPU cost of a clean build, measured the way a fresh checkout pays it:
# clones the committed HEAD (or --rev) into a temporary folder, configures the
# test build as `make test` does, builds everything with ccache off and, with
# --tests, runs the whole suite; then prints user and system CPU time per
# phase, the total, and the CPU minutes per 10k lines of C++ so the trend can
# be followed as the code grows. Extra CMake arguments after `--` measure one
# lever at a time, e.g.
#   scripts/build-cost.sh -- -DVT_UNITY_BATCH=32
#   scripts/build-cost.sh -- -DVT_SHARED_HEADER=pch
#   scripts/build-cost.sh -- "-DCMAKE_CXX_FLAGS_RELEASE=-O2"
#   scripts/build-cost.sh -- -DVT_MOC_LEAN=OFF
# --target T builds only T (and what it needs): a quicker comparison of one
# lever on a part of the code.
# usage: scripts/build-cost.sh [--tests] [--jobs N] [--target T] [--rev REV] [--keep] [-- cmake args...]
set -euo pipefail

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
tests=0
jobs=$(nproc)
rev=HEAD
keep=0
target=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --tests) tests=1 ;;
    --jobs) jobs="$2"; shift ;;
    --rev) rev="$2"; shift ;;
    --target) target=(--target "$2"); shift ;;
    --keep) keep=1 ;;
    --) shift; break ;;
    *) echo "uso: $0 [--tests] [--jobs N] [--target T] [--rev REV] [--keep] [-- argomenti cmake...]" >&2; exit 2 ;;
  esac
  shift
done
extra=("$@")

# The same settings as the Makefile's test build.
base=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O0)

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-build-cost.XXXXXX")
cleanup() { [[ $keep -eq 1 ]] && echo "kept: $work" || rm -rf "$work"; }
trap cleanup EXIT

git clone -q --no-hardlinks "$repo" "$work/src"
git -C "$work/src" checkout -q "$(git -C "$repo" rev-parse "$rev")"
cd "$work/src"

export CCACHE_DISABLE=1
# user and system seconds of one phase, children included
phase() {
  local name=$1; shift
  /usr/bin/time -f '%U %S %e' -o "$work/$name.time" "$@" >"$work/$name.log" 2>&1 || {
    echo "$name non riuscito; ultime righe di $work/$name.log:" >&2
    tail -30 "$work/$name.log" >&2
    keep=1
    exit 1
  }
}

phase configure cmake -S . -B build "${base[@]}" "${extra[@]}"
phase build cmake --build build --parallel "$jobs" "${target[@]}"
if [[ $tests -eq 1 ]]; then
  phase tests env QT_QPA_PLATFORM=offscreen ctest --test-dir build -j"$jobs" --timeout 300 --output-on-failure
fi

lines=$(git ls-files -- 'app/*.cpp' 'app/*.h' 'platform/*.cpp' 'platform/*.h' 'host/*.cpp' 'host/*.h' \
          'tests/*.cpp' 'tests/*.h' | xargs grep -chv '^[[:space:]]*$' | awk '{s += $1} END {print s}')

echo "build-cost  $(git log -1 --format='%h %s' | cut -c1-70)"
echo "settings    ${base[*]:2} ${extra[*]:-} ${target[*]:-}"
echo "jobs        $jobs on $(nproc) cores, load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "lines       $lines (C++ of app, platform, host and tests; blank lines left out)"
printf '%-11s %9s %9s %9s\n' phase user-min sys-min wall-min
total_u=0 total_s=0 total_w=0
for p in configure build tests; do
  [[ -f "$work/$p.time" ]] || continue
  read -r u s w <"$work/$p.time"
  printf '%-11s %9.2f %9.2f %9.2f\n' "$p" "$(bc -l <<<"$u/60")" "$(bc -l <<<"$s/60")" "$(bc -l <<<"$w/60")"
  total_u=$(bc -l <<<"$total_u+$u"); total_s=$(bc -l <<<"$total_s+$s"); total_w=$(bc -l <<<"$total_w+$w")
done
cpu=$(bc -l <<<"($total_u+$total_s)/60")
printf '%-11s %9.2f %9.2f %9.2f\n' total "$(bc -l <<<"$total_u/60")" "$(bc -l <<<"$total_s/60")" "$(bc -l <<<"$total_w/60")"
printf 'cpu         %.1f CPU-min (user + sys)\n' "$cpu"
[[ ${#target[@]} -eq 0 ]] && printf 'per 10k     %.2f CPU-min per 10k lines\n' "$(bc -l <<<"$cpu*10000/$lines")"
# The slowest steps (wall seconds under the load of the moment): where the
# heavy units and headers are.
echo "slowest steps (s):"
awk -F'\t' 'NR > 1 {printf "%8.1f  %s\n", ($2 - $1) / 1000, $4}' build/.ninja_log | sort -rn | head -8
