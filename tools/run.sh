#!/usr/bin/env bash
# Builds the viewer and runs it on the folder or file given (the bundled samples
# by default). Without a display it runs in a virtual X server and saves a
# screenshot instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target zorvant --parallel "$(nproc)"
name=${1:-$root/samples}

# xdpyinfo comes with the headless set; without it a display that is set is taken as it is.
if [ -n "${DISPLAY:-}" ] && { ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1; }; then
  exec "$root/build/zorvant" "$name"
fi
bash "$root/tools/setup.sh" --headless

shot="$root/build/screenshot.png"
# The server picks a free display number and writes it; -noreset keeps it from
# refusing the viewer while it starts over after the probe below leaves.
numfile=$(mktemp)
viewer=""
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $viewer $xvfb 2>/dev/null || true; rm -f "$numfile"' EXIT
for _ in $(seq 50); do [ -s "$numfile" ] && break; sleep 0.1; done
[ -s "$numfile" ] || { echo "The virtual X server did not start." >&2; exit 1; }
export DISPLAY=":$(tr -dc 0-9 <"$numfile")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$root/build/zorvant" "$name" &
viewer=$!
# Wait until the window is mapped, then until a JPEG's decode has ended (its
# caption turns to "Form1"); other pictures are drawn as soon as it is mapped.
id=""
for _ in $(seq 100); do
  id=$(xdotool search --onlyvisible --name '^(ZorvantDesign|Form1|[0-9]+%)$' 2>/dev/null | head -n 1 || true)
  [ -n "$id" ] && break; sleep 0.1
done
[ -n "$id" ] || { echo "The viewer's window did not appear." >&2; exit 1; }
for _ in $(seq 50); do
  [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Form1 ] && break; sleep 0.1
done
sleep 0.5
import -window root "$shot"
echo "No display: the viewer ran in a virtual X server; screenshot written to $shot"
