#!/bin/bash
# Objects per second: one survey table of COUNT objects (an object column,
# the rows of all objects interleaved) against the same objects as COUNT
# files of their own scanned with --list, both with --jobs of every
# processor, in interleaved rounds; prints each round and the medians.
#
#   bench/objects_rate.sh VELKSTAN_SCAN [COUNT] [N] [ROUNDS]
#
# COUNT objects (default 10000) of N observations (default 300) over about
# 60 days, a sine plus noise; the grid is the same for all (GRID below).
# The data are made in a fresh temporary directory, removed at the end.
set -euo pipefail
scan="$(realpath "$1")"
count="${2:-10000}"
n="${3:-300}"
rounds="${4:-3}"
GRID=(--fmin 0.05 --fmax 10 --df 0.001 --quiet)
jobs="$(nproc)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# The rows observation by observation, each round of the objects in turn,
# so that every object's rows are spread over the whole table; then each
# object's rows into a file of its own.
awk -v count="$count" -v n="$n" 'BEGIN {
  system("mkdir -p curves"); print "objid,time,mag" > "table.csv"
  for (c = 0; c < count; c++) { period[c] = 0.2 + (c % 97) * 0.031; t[c] = 0; srand(7 + c); seed[c] = rand() }
  srand(11)
  for (i = 0; i < n; i++) {
    for (c = 0; c < count; c++) {
      t[c] += rand() * 120 / n
      line[c, i] = sprintf("%.6f,%.5f", t[c], 12 + 0.3 * sin(6.283185307179586 * t[c] / period[c] + seed[c]) + 0.05 * (rand() - 0.5))
      printf "obj%05d,%s\n", c, line[c, i] > "table.csv"
    }
  }
  for (c = 0; c < count; c++) {
    file = sprintf("curves/obj%05d.csv", c)
    print "time,mag" > file
    for (i = 0; i < n; i++) print line[c, i] > file
    close(file); print file > "all.list"
  }
}'

seconds() { local start end; start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N); echo "$end - $start" | bc; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "# $count objects of $n observations, --jobs $jobs, grid ${GRID[*]}"
: > table.times
: > list.times
for ((r = 1; r <= rounds; r++)); do
  a=$(seconds "$scan" "${GRID[@]}" --jobs "$jobs" --time time --value mag --id objid --summary table.tsv table.csv)
  b=$(seconds "$scan" "${GRID[@]}" --jobs "$jobs" --time time --value mag --list all.list --summary list.tsv)
  echo "$a" >> table.times
  echo "$b" >> list.times
  printf 'round %d: table %.2f s, list %.2f s\n' "$r" "$a" "$b"
done
ta=$(median < table.times)
tb=$(median < list.times)
awk -v c="$count" -v a="$ta" -v b="$tb" 'BEGIN {
  printf "median: table %.2f s (%.0f objects/s), list of files %.2f s (%.0f objects/s)\n", a, c / a, b, c / b }'
# The same answers either way: the rows differ only in their names.
cut -f 3- table.tsv | tail -n +2 > table.rows
cut -f 3- list.tsv | tail -n +2 > list.rows
cmp -s table.rows list.rows && echo "summaries: the same rows apart from the names" || echo "summaries: DIFFERENT rows"
