#!/usr/bin/env bash
# shellcheck disable=SC2317  # the sections are called through a variable
# The speed targets measured side by side in one run on this machine, with
# Debian's astropy (python3-astropy, installed when missing) as the peer:
#
#   1. kernel: N = 1024, 10 bins, one pinned process, the benchmarks randomly
#      interleaved, medians of repetitions: the best kernel against the
#      straightforward loop (BM_NaiveScanLoop), the x87 kernel beside it;
#   2. many small curves: velkstan-scan --list on every processor, per
#      processor, and the Python module's search on one, against astropy's
#      fast Lomb-Scargle in a Python loop on one processor, same grids;
#   3. scaling: the whole dialogue run and the batch on every processor
#      against the machine's ceiling, the summed rates of one pinned
#      one-processor copy per processor run at once;
#   4. a large curve (10^6 observations, 10^5 frequencies): times only;
#   5. the permutation scan (--fap 100) against a plain scan, when built.
#
#   bench/compare.sh              # about 6 minutes on 15 processors, 1 GB on disk
#   QUICK=1 bench/compare.sh      # a smaller run, about a minute
#   SECTIONS="dialogue" bench/compare.sh   # only the sections named (kernel small dialogue large fap)
#
# BUILD names the Release tree (default build/rel, configured with
# -DVELKSTAN_BENCH=ON and built here: only the programs measured). PIN is the
# processor of the one-processor runs (default the last one the process may
# use), ROUNDS the rounds of every interleaved series. Every command is printed
# as it runs (lines starting "+"); the raw numbers go to build/compare/raw.tsv
# and the kernel benchmark's JSON to build/compare/kernel.json. The result is
# a line per target: measured, target, met or not met. The exit status is 0
# whether the targets are met or not, and 1 when something could not run.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
# shellcheck disable=SC2034  # lib.sh's say names the script by it
SCRIPT="bench/compare.sh"
cd "$ROOT"

QUICK="${QUICK:-0}"
BUILD="${BUILD:-build/rel}"
OUT="build/compare"
PY=/usr/bin/python3
if [ "$QUICK" = 1 ]; then
  ROUNDS="${ROUNDS:-2}" KERNEL_REPS=5 CURVES=600 LOOP_CURVES=60 LARGE_DF=0.000995
else
  ROUNDS="${ROUNDS:-7}" KERNEL_REPS=15 CURVES=2000 LOOP_CURVES=300 LARGE_DF=0.0000995
fi
LARGE_N=1000000
GRID_1E5="--fmin 0.05 --fmax 10 --df 0.0000995"   # 100,001 points

need_packages python3-astropy python3-numpy
BUILD_TARGETS="velkstan velkstan-scan kernel_bench velkstan_python velkstan_python_package" \
  configure_build "$BUILD" Release -DVELKSTAN_BENCH=ON
export PYTHONPATH="$BUILD/python"

rm -rf "$OUT"
mkdir -p "$OUT/tmp"
RAW="$OUT/raw.tsv" TARGETS="$OUT/targets.txt"
printf 'section\tmeasure\tround\tvalue\tunit\n' >"$RAW"
: >"$TARGETS"

# The processors this process may run on, and the count.
CPUS="$($PY -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
P="$(wc -w <<<"$CPUS")"
PIN="${PIN:-${CPUS##* }}"

# --- helpers -----------------------------------------------------------------

# calc EXPR [DIGITS]: EXPR evaluated by awk, printed with DIGITS decimals (3).
calc() { awk "BEGIN { printf \"%.${2:-3}f\", ($1) }"; }
# median NUMBER...: the median of the numbers.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
# raw SECTION MEASURE ROUND VALUE UNIT: one line of raw.tsv.
raw() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$RAW"; }
# cmd STRING: prints the command and runs it.
cmd() { printf '+ %s\n' "$1"; eval "$1"; }
# timed VAR STRING: runs the command like cmd and sets VAR to its wall time in seconds.
timed() {
  local start end
  printf '+ %s\n' "$2"
  start="$(date +%s.%N)"
  eval "$2"
  end="$(date +%s.%N)"
  printf -v "$1" '%s' "$(calc "$end - $start" 4)"
}
# at_once NAME TEMPLATE: one copy of TEMPLATE per processor, all started at
# once, each pinned to its processor (@CPU@ in TEMPLATE is replaced by the
# processor's number); each copy's wall time goes to $OUT/tmp/NAME.CPU.
at_once() {
  local name="$1" template="$2" c pids=() failed=0
  printf '+ at once, for each processor c in %s: %s\n' "$CPUS" "${template//@CPU@/c}"
  for c in $CPUS; do
    (
      start="$(date +%s.%N)"
      eval "${template//@CPU@/$c}" || exit 1
      end="$(date +%s.%N)"
      calc "$end - $start" 4 >"$OUT/tmp/$name.$c"
    ) &
    pids+=("$!")
  done
  for c in "${pids[@]}"; do wait "$c" || failed=1; done
  return "$failed"
}
# verdict WHAT MEASURED UNIT RELATION TARGET: a target's line (RELATION >= or <=).
verdict() {
  local what="$1" measured="$2" unit="$3" relation="$4" target="$5" met
  met="$(awk "BEGIN { print (($measured) $relation ($target)) ? \"met\" : \"not met\" }")"
  printf '%-66s measured %9s%s  target %s %s%s  %s\n' "$what" "$measured" "$unit" "$relation" "$target" "$unit" "$met" |
    tee -a "$TARGETS"
}
# note TEXT: a line among the targets' lines that is no target.
note() { printf '%s\n' "$1" | tee -a "$TARGETS"; }
heading() { printf '\n== %s\n' "$1"; }

# --- 1. the kernels ------------------------------------------------------------

kernel() {
  heading "1. kernel: N = 1024, 10 bins, one process pinned to processor $PIN"
  cmd "taskset -c $PIN $BUILD/bench/kernel_bench --benchmark_filter='(NaiveScanLoop|KernelPortable|KernelAvx2|KernelAvx512)/1024\$' \
--benchmark_enable_random_interleaving=true --benchmark_repetitions=$KERNEL_REPS --benchmark_report_aggregates_only=true \
--benchmark_out=$OUT/kernel.json --benchmark_out_format=json >$OUT/kernel.txt 2>&1"
  # The medians of obs_per_s, one line per benchmark that ran: NAME RATE.
  $PY - "$OUT/kernel.json" >"$OUT/tmp/kernel" <<'EOF'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median" and not b.get("error_occurred"):
        print(b["run_name"].split("/")[0].removeprefix("BM_"), b["obs_per_s"])
EOF
  local naive x87 avx2 avx512
  naive="$(awk '$1 == "NaiveScanLoop" { print $2 }' "$OUT/tmp/kernel")"
  x87="$(awk '$1 == "KernelPortable" { print $2 }' "$OUT/tmp/kernel")"
  avx2="$(awk '$1 == "KernelAvx2" { print $2 }' "$OUT/tmp/kernel")"
  avx512="$(awk '$1 == "KernelAvx512" { print $2 }' "$OUT/tmp/kernel")"
  if [ -z "$naive" ] || [ -z "$x87" ]; then
    echo "the naive loop or the x87 kernel did not run (see $OUT/kernel.txt)"
    return 1
  fi
  local name rate
  for name in naive x87 avx2 avx512; do
    rate="${!name}"
    [ -n "$rate" ] || continue
    raw kernel "$name" median "$rate" presentations/s
    printf '%-8s %8.1f M presentations/s (median of %s)\n' "$name" "$(calc "$rate / 1e6" 1)" "$KERNEL_REPS"
  done
  if [ -n "$avx512" ]; then
    verdict "kernel: AVX-512 (chosen here) / naive loop" "$(calc "$avx512 / $naive" 2)" x ">=" 9.5
    note "    beside it: AVX-512 / x87 kernel $(calc "$avx512 / $x87" 2)x; x87 kernel / naive loop $(calc "$x87 / $naive" 2)x"
    if [ -n "$avx2" ]; then
      verdict "kernel: AVX2 forced / naive loop (the AVX2-only target)" "$(calc "$avx2 / $naive" 2)" x ">=" 8.5
      note "    beside it: AVX2 forced / x87 kernel $(calc "$avx2 / $x87" 2)x"
    fi
  elif [ -n "$avx2" ]; then
    verdict "kernel: AVX2 (no AVX-512 here) / naive loop" "$(calc "$avx2 / $naive" 2)" x ">=" 8.5
    note "    beside it: AVX2 / x87 kernel $(calc "$avx2 / $x87" 2)x; x87 kernel / naive loop $(calc "$x87 / $naive" 2)x"
  else
    verdict "kernel: x87 (no vector kernel here) / naive loop" "$(calc "$x87 / $naive" 2)" x ">=" 8.5
  fi
}

# --- 2. and 3. many small curves --------------------------------------------------

small() {
  heading "2. many small curves: $CURVES curves of N = 300 over 200 d, velkstan-scan's default grid"
  local dir="$OUT/small"
  mkdir -p "$dir/curves"
  cmd "$PY bench/compare.py curves $dir/curves $CURVES 300 200"
  local list="$dir/curves/all.list"
  head -n "$LOOP_CURVES" "$list" >"$dir/loop.list"
  # The list split into one part per processor, for the one-processor copies.
  local c i=0
  for c in $CPUS; do
    awk -v p="$P" -v i="$i" '(NR - 1) % p == i' "$list" >"$dir/part.$c"
    i=$((i + 1))
  done
  local r t_plain t_out t_one s
  local plain=() out=() one=() ceil=() peer=() search=() pgram=()
  for r in $(seq "$ROUNDS"); do
    printf -- '-- round %s of %s\n' "$r" "$ROUNDS"
    timed t_plain "$BUILD/velkstan-scan --quiet --jobs $P --list $list --summary $dir/summary.tsv"
    rm -rf "$dir/out"
    timed t_out "$BUILD/velkstan-scan --quiet --jobs $P --list $list --output $dir/out --summary $dir/summary-out.tsv"
    timed t_one "taskset -c $PIN $BUILD/velkstan-scan --quiet --jobs 1 --list $dir/loop.list --summary $dir/summary-one.tsv"
    at_once small "taskset -c @CPU@ $BUILD/velkstan-scan --quiet --jobs 1 --list $dir/part.@CPU@ --summary $dir/summary.@CPU@.tsv"
    local sum=0
    for c in $CPUS; do
      s="$(cat "$OUT/tmp/small.$c")"
      raw small "one-processor-copy-cpu$c" "$r" "$s" s
      sum="$(calc "$sum + $(wc -l <"$dir/part.$c") / $s" 4)"
    done
    cmd "taskset -c $PIN $PY bench/compare.py small $dir/loop.list $LOOP_CURVES 1 >$OUT/tmp/loop"
    local name seconds count
    while read -r name seconds count; do
      case "$name" in
        astropy-fast) peer+=("$(calc "$count / $seconds" 4)") ;;
        velkstan.search) search+=("$(calc "$count / $seconds" 4)") ;;
        velkstan.periodogram) pgram+=("$(calc "$count / $seconds" 4)") ;;
        grid-points-per-curve) raw small grid-points-per-curve "$r" "$seconds" points; continue ;;
      esac
      raw small "$name-loop" "$r" "$seconds" "s for $count curves"
    done <"$OUT/tmp/loop"
    raw small batch-all "$r" "$t_plain" "s for $CURVES curves"
    raw small batch-all-output "$r" "$t_out" "s for $CURVES curves"
    raw small batch-one-processor "$r" "$t_one" "s for $LOOP_CURVES curves"
    raw small ceiling "$r" "$sum" curves/s
    plain+=("$(calc "$CURVES / $t_plain" 4)")
    out+=("$(calc "$CURVES / $t_out" 4)")
    one+=("$(calc "$LOOP_CURVES / $t_one" 4)")
    ceil+=("$sum")
    printf 'batch %s curves/s (%s with --output), one processor %s curves/s, ceiling %s curves/s; astropy loop %s, module search %s curves/s\n' \
      "${plain[-1]}" "${out[-1]}" "${one[-1]}" "$sum" "${peer[-1]}" "${search[-1]}"
  done
  rm -rf "$dir/out"   # 2000 curves' outputs are most of a gigabyte
  local m_plain m_out m_one m_ceil m_peer m_search m_pgram
  m_plain="$(median "${plain[@]}")" m_out="$(median "${out[@]}")" m_one="$(median "${one[@]}")"
  m_ceil="$(median "${ceil[@]}")" m_peer="$(median "${peer[@]}")" m_search="$(median "${search[@]}")"
  m_pgram="$(median "${pgram[@]}")"
  printf 'medians of %s rounds (curves/s): batch on %s processors %s, with --output %s; batch on one processor %s;\n' \
    "$ROUNDS" "$P" "$m_plain" "$m_out" "$m_one"
  printf '  ceiling (%s one-processor batches at once) %s; astropy fast loop %s; velkstan.search loop %s; velkstan.periodogram loop %s\n' \
    "$P" "$m_ceil" "$m_peer" "$m_search" "$m_pgram"
  verdict "small curves: batch per processor / astropy fast loop" "$(calc "$m_plain / $P / $m_peer" 2)" x ">=" 4
  verdict "small curves: batch with --output per processor / astropy loop" "$(calc "$m_out / $P / $m_peer" 2)" x ">=" 4
  verdict "small curves: Python module search / astropy fast loop" "$(calc "$m_search / $m_peer" 2)" x ">=" 4
  note "    beside them: the batch on one pinned processor / astropy loop $(calc "$m_one / $m_peer" 2)x"
  # Where a small curve's time goes, from the same rounds (one processor).
  local ms_pgram ms_search ms_one ms_all ms_out
  ms_pgram="$(calc "1000 / $m_pgram" 2)" ms_search="$(calc "1000 / $m_search" 2)" ms_one="$(calc "1000 / $m_one" 2)"
  ms_all="$(calc "1000 * $P / $m_plain" 2)" ms_out="$(calc "1000 * $P / $m_out" 2)"
  note "    a small curve's time on one processor (ms): the grid's merits $ms_pgram (velkstan.periodogram); with the peaks"
  note "    refined and the fold $ms_search (velkstan.search); with the file read and the summary row $ms_one (the batch);"
  note "    astropy fast $(calc "1000 / $m_peer" 2). On all $P processors: $ms_all processor-ms a curve, $ms_out with --output"
  heading "3b. scaling of the batch"
  verdict "scaling: batch on all processors / ceiling of one-processor copies" "$(calc "$m_plain / $m_ceil" 3)" "" ">=" 0.85
  note "    beside it: the ceiling is $(calc "$m_ceil / $m_one" 2) times the lone one-processor batch; the batch $(calc "$m_plain / $m_one" 2) times"
}

# --- 3. the whole dialogue run ------------------------------------------------------

dialogue() {
  heading "3a. scaling of the whole dialogue run (N = 1024, 999,801 frequencies, standard output to a file)"
  local dir="$OUT/dialogue" c
  mkdir -p "$dir/run"
  cmd "$PY bench/compare.py dialogue $dir/run"
  for c in $CPUS; do
    mkdir -p "$dir/c$c"
    cp "$dir/run/obs.dat" "$dir/run/answers" "$dir/c$c/"
  done
  local velkstan r t s k all=() over=() one=() ceil=()
  velkstan="$(realpath "$BUILD/velkstan")"
  # Every timed run starts in a directory without the last run's files,
  # the one-processor copies too: emptying 70 MB of them (the shell's
  # truncation of console.out, the run's of g.out) frees their cached pages
  # on one processor, about 40 ms before the scan can start. One run a
  # round is timed over the last run's files as well, and shown beside.
  local fresh="rm -f console.out g.out p.out"
  for r in $(seq "$ROUNDS"); do
    printf -- '-- round %s of %s\n' "$r" "$ROUNDS"
    for k in 1 2 3; do
      (cd "$dir/run" && $fresh)
      timed t "(cd $dir/run && $velkstan <answers >console.out)"
      raw dialogue all-processors "$r.$k" "$t" s
      all+=("$t")
    done
    timed t "(cd $dir/run && $velkstan <answers >console.out)"
    raw dialogue all-processors-over-the-last-files "$r" "$t" s
    over+=("$t")
    (cd "$dir/run" && $fresh)
    timed t "(cd $dir/run && taskset -c $PIN $velkstan <answers >console.out)"
    raw dialogue one-processor "$r" "$t" s
    one+=("$t")
    for c in $CPUS; do (cd "$dir/c$c" && $fresh); done
    at_once dialogue "(cd $dir/c@CPU@ && taskset -c @CPU@ $velkstan <answers >console.out)"
    local sum=0
    for c in $CPUS; do
      s="$(cat "$OUT/tmp/dialogue.$c")"
      raw dialogue "one-processor-copy-cpu$c" "$r" "$s" s
      sum="$(calc "$sum + 1 / $s" 5)"
    done
    raw dialogue ceiling "$r" "$sum" runs/s
    ceil+=("$sum")
    printf 'all processors %s s, one processor %s s, ceiling %s runs/s\n' "${all[-1]}" "$t" "$sum"
  done
  rm -f "$dir"/*/g.out "$dir"/*/p.out "$dir"/*/console.out
  local m_all m_over m_one m_ceil
  m_all="$(median "${all[@]}")" m_over="$(median "${over[@]}")" m_one="$(median "${one[@]}")" m_ceil="$(median "${ceil[@]}")"
  printf 'medians: all processors %s s (of %s), over the last files %s s, one processor %s s, ceiling %s runs/s = %s one-processor runs\n' \
    "$m_all" "${#all[@]}" "$m_over" "$m_one" "$m_ceil" "$(calc "$m_ceil * $m_one" 2)"
  verdict "scaling: whole dialogue run on all processors / ceiling" "$(calc "1 / $m_all / $m_ceil" 3)" "" ">=" 0.85
  note "    beside it: speed-up over one processor $(calc "$m_one / $m_all" 2) on $P processors ($(calc "$m_one / $m_all / $P" 3) x processors);"
  note "    over the last run's files $m_over s, $(calc "1 / $m_over / $m_ceil" 3) of the ceiling"
}

# --- 4. a large curve ---------------------------------------------------------------

large() {
  local points
  points="$(awk -v df="$LARGE_DF" 'BEGIN { printf "%d", (10 - 0.05) / df + 1e-9 + 1 }')"
  heading "4. a large curve: $LARGE_N observations over 1000 d, $points frequencies (no target)"
  local dir="$OUT/large" grid="--fmin 0.05 --fmax 10 --df $LARGE_DF" t_scan t_read
  mkdir -p "$dir"
  cmd "$PY bench/compare.py large $dir/large.dat $LARGE_N 1000"
  timed t_read "$BUILD/velkstan-scan --quiet --fmin 2.6 --fmax 2.8 --df 0.001 $dir/large.dat >$dir/read.out"
  timed t_scan "$BUILD/velkstan-scan --quiet $grid $dir/large.dat >$dir/scan.out"
  cmd "taskset -c $PIN $PY bench/compare.py large-ls $dir/large.dat 0.05 10 $LARGE_DF >$OUT/tmp/large"
  local t_ls
  t_ls="$(awk '{ printf "%.4f", $2 }' "$OUT/tmp/large")"
  raw large velkstan-scan-all-processors 1 "$t_scan" s
  raw large velkstan-scan-201-points 1 "$t_read" s
  raw large astropy-fast-one-processor 1 "$t_ls" s
  rm -f "$dir/large.dat"
  note "large curve ($LARGE_N observations, $points frequencies; no target): velkstan-scan on $P processors $t_scan s"
  note "    (a run over 201 points, mostly reading the file: $t_read s); astropy fast on one processor $t_ls s (the"
  note "    arrays already in memory): velkstan-scan takes $(calc "$t_scan / $t_ls" 2) times as long"
}

# --- 5. the permutation scan ---------------------------------------------------------

fap() {
  heading "5. permutation scan: --fap 100 against a plain scan, N = 300, 100,001 frequencies"
  if ! "$BUILD/velkstan-scan" --help | grep -q -- '--fap'; then
    note "permutation scan (--fap 100 at most 60 plain scans): not built yet (velkstan-scan --help lists no --fap)"
    return 0
  fi
  local dir="$OUT/fap" r t_plain t_fap plain=() perm=()
  mkdir -p "$dir"
  cmd "$PY bench/compare.py curves $dir 1 300 200"
  for r in $(seq "$ROUNDS"); do
    timed t_plain "$BUILD/velkstan-scan --quiet $GRID_1E5 $dir/00000.dat >$dir/plain.out"
    timed t_fap "$BUILD/velkstan-scan --quiet $GRID_1E5 --fap 100 $dir/00000.dat >$dir/fap.out"
    raw fap plain "$r" "$t_plain" s
    raw fap fap-100 "$r" "$t_fap" s
    plain+=("$t_plain") perm+=("$t_fap")
  done
  local m_plain m_fap
  m_plain="$(median "${plain[@]}")" m_fap="$(median "${perm[@]}")"
  printf 'medians of %s: plain scan %s s, --fap 100 %s s\n' "$ROUNDS" "$m_plain" "$m_fap"
  verdict "permutation scan: --fap 100 / a plain scan" "$(calc "$m_fap / $m_plain" 1)" "" "<=" 60
}

# --- the run -----------------------------------------------------------------------

{
  printf 'bench/compare.sh%s: %s\n' "$([ "$QUICK" = 1 ] && echo ' (QUICK=1)')" "$(date -u '+%Y-%m-%d %H:%M UTC')"
  printf 'machine: %s, cpu family %s model %s; %s processors (%s), one-processor runs on %s; load average %s\n' \
    "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)" \
    "$(awk -F': ' '/^cpu family/ { print $2; exit }' /proc/cpuinfo)" \
    "$(awk -F': ' '/^model\t/ { print $2; exit }' /proc/cpuinfo)" \
    "$P" "$(grep -o -w -E 'avx512f|avx2' /proc/cpuinfo | sort -u | tr '\n' ' ' | sed 's/ $//')" "$PIN" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf 'build: %s (Release), %s; astropy %s\n' "$BUILD" "$(g++ --version | head -n1)" \
    "$($PY -c 'import astropy; print(astropy.__version__)')"
} | tee "$OUT/machine.txt"

failed=()
set +e
for section in ${SECTIONS:-kernel small dialogue large fap}; do
  (set -e; "$section")
  status=$?
  [ "$status" -eq 0 ] || failed+=("$section")
done
set -e

heading "the targets (medians; raw numbers in $RAW)"
cat "$TARGETS"
printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
if [ "${#failed[@]}" -gt 0 ]; then
  say "could not run: ${failed[*]}"
  exit 1
fi
exit 0
