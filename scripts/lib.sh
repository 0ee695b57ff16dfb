# shellcheck shell=bash
# Shared by scripts/run, scripts/test and scripts/fuzz: what a fresh machine
# lacks is installed with apt-get, and only when it is missing; builds are
# configured and made quietly, their output kept in logs under build/logs.
# Nothing here reads standard input (scripts/run hands it to the program).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LOGS="$ROOT/build/logs"
# Parallel jobs of the builds and tests: every processor unless JOBS says.
JOBS="${JOBS:-$(nproc)}"

# The script's name for its messages ("scripts/test").
SCRIPT="scripts/${0##*/}"

say() { printf '%s: %s\n' "$SCRIPT" "$*" >&2; }

# A path under the checkout as the user sees it from its top ("build/logs/apt.log").
shown() { printf '%s\n' "${1#"$ROOT"/}"; }

# show_tail LOG [LINES]: the last lines of a log on standard error, headed by its name.
show_tail() {
  local log="$1" lines="${2:-40}"
  [ -s "$log" ] || return 0
  printf '==> %s (last %s lines)\n' "$(shown "$log")" "$lines" >&2
  tail -n "$lines" "$log" >&2
}

need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      say "missing packages: ${missing[*]}"
      # The package lists of a fresh container are empty: they are fetched first.
      say "install them as root with: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
      exit 1
    fi
    sudo="sudo"
  fi
  mkdir -p "$LOGS"
  local log="$LOGS/apt.log"
  say "installing ${missing[*]} (log in $(shown "$log"))"
  export DEBIAN_FRONTEND=noninteractive
  if ! { $sudo apt-get update -q && $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
    </dev/null >"$log" 2>&1; then
    show_tail "$log"
    say "FAILED: apt-get could not install ${missing[*]}"
    exit 1
  fi
}

# configure_build DIR BUILD_TYPE [cmake options...]: configures DIR with these
# options on every call (so that a changed option takes effect in an existing
# build directory), then builds it. CC and CXX choose the compiler of a new
# directory only: CMake keeps the compiler it found first. Quiet: the
# configure and build output go to build/logs/NAME-configure.log and
# NAME-build.log (NAME: the directory's name) and are shown only when they
# fail; a build that has something to do says so in one line ("building
# build/test (log in ...)"). BUILD_NOTE, when set, replaces that line's
# "building DIR" part; BUILD_TARGETS, when set, are the only targets built.
configure_build() {
  local dir="$1" type="$2"
  shift 2
  local name
  name="$(basename "$dir")"
  mkdir -p "$LOGS"
  local configure_log="$LOGS/$name-configure.log" build_log="$LOGS/$name-build.log"
  if ! cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" </dev/null >"$configure_log" 2>&1; then
    cat "$configure_log" >&2
    say "FAILED: cmake could not configure $(shown "$dir") (log in $(shown "$configure_log"))"
    return 1
  fi
  local targets=()
  # shellcheck disable=SC2206  # a list of target names, split on blanks
  [ -n "${BUILD_TARGETS:-}" ] && targets=(--target $BUILD_TARGETS)
  if ! cmake --build "$dir" "${targets[@]}" -j "$JOBS" </dev/null 2>&1 |
    announce_work "${BUILD_NOTE:-building $(shown "$dir")} (log in $(shown "$build_log"))" >"$build_log"; then
    show_tail "$build_log" 60
    say "FAILED: the build of $(shown "$dir") failed (log in $(shown "$build_log"))"
    return 1
  fi
}

# announce_work NOTE: copies the build's output from standard input to
# standard output and says NOTE on standard error once the build turns out to
# have work to do: at its first step other than ninja's re-check of the
# source globs (so a build with nothing to rebuild says nothing).
announce_work() {
  local note="$1" line said=""
  while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\n' "$line"
    if [ -z "$said" ] && [[ "$line" =~ ^\[[0-9]+/[0-9]+\]\  ]] && [[ "$line" != *"Re-checking globbed directories"* ]]; then
      say "$note"
      said=1
    fi
  done
}
