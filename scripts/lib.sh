# Shared by scripts/run and scripts/test: what a fresh machine lacks is installed
# quietly with apt-get, and only when it is missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
      if ! command -v sudo >/dev/null 2>&1; then
        echo "missing packages: ${missing[*]}" >&2
        echo "install them as root with: apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
      fi
      sudo="sudo"
    fi
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq >&2
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
}

# configure_build DIR BUILD_TYPE [cmake options...]: configures DIR with these
# options on every call (so that a changed option takes effect in an existing
# build directory), then builds it. CC and CXX choose the compiler of a new
# directory only: CMake keeps the compiler it found first.
configure_build() {
  local dir="$1" type="$2"
  shift 2
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >&2
  cmake --build "$dir" -j "${JOBS:-6}" >&2
}
