#!/usr/bin/env bash
# Runs bench/lombscargle_compare.py with Debian's python3, installing
# python3-astropy (only for this benchmark) when it is missing.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
need_packages python3-astropy python3-numpy
exec /usr/bin/python3 "$ROOT/bench/lombscargle_compare.py" "${1:-$ROOT/build/release/velkstan}" "${2:-999801}"
