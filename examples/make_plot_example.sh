#!/usr/bin/env bash
# Remakes docs/images/variable.png, the picture of examples/variable.dat: its
# periodogram over 0.05..4 c/d with the five highest peaks marked, and the
# observations folded at the best peak and at the next two.
#
# The figure is drawn by velkstan-scan --plot, built here in build/example,
# and rendered to PNG by headless Chromium ($CHROMIUM or chromium on PATH;
# installed with apt-get when missing).
#
# Usage: examples/make_plot_example.sh [OUTPUT.png]   (default docs/images/variable.png)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

output="${1:-$ROOT/docs/images/variable.png}"
build="$ROOT/build/example"
chromium="${CHROMIUM:-}"
if [ -z "$chromium" ]; then
  command -v chromium >/dev/null || need_packages chromium
  chromium="chromium"
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$build" --target velkstan-scan >&2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Run from the repository so the figure names the file as a user sees it.
(cd "$ROOT" && "$build/velkstan-scan" --quiet --magnitudes --plot --plot-peaks 2 --fmin 0.05 --fmax 4 \
  --output "$work/out" examples/variable.dat >/dev/null)
svg="$work/out/variable.svg"

# The window is the figure's own size: width and height of the <svg> element.
size="$(sed -n 's/^<svg [^>]* width="\([0-9]*\)" height="\([0-9]*\)".*/\1,\2/p' "$svg" | head -n 1)"
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)  # Chromium will not run as root with its sandbox
"$chromium" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --hide-scrollbars "${sandbox[@]}" \
  --user-data-dir="$work/profile" --window-size="$size" --screenshot="$work/variable.png" \
  "file://$svg" >/dev/null 2>&1

# Written whole or not at all: copied beside the target, then renamed.
mkdir -p "$(dirname "$output")"
cp "$work/variable.png" "$output.tmp-$$"
mv "$output.tmp-$$" "$output"
echo "wrote $output ($size)" >&2
