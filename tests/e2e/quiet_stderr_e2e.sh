#!/usr/bin/env bash
# Standard error carries the viewer's own lines only: a metafile whose embedded
# PNG is damaged shows in silence (libpng's own handler would complain twice),
# and a bitmap that holds no picture gives its one line and no more.
source "$(dirname "$0")/lib.sh"
corpus=${ZORVANT_CORPUS:-$(cd "$(dirname "$0")/../.." && pwd)/../shared/corpus}
emf="$corpus/emf/libuemf/test_libuemf_ref.emf"
if [ ! -d "$corpus" ]; then
  # Skipped (77) on a clone of its own; under CI a missing corpus fails.
  echo "test corpus not found at $corpus; set ZORVANT_CORPUS to its folder"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
[ -f "$emf" ] || fail "the test corpus lacks $emf"
start_x
# A runtime folder of its own, so that the toolkit has nothing to say about it
# (a debug build lets its warnings through).
export XDG_RUNTIME_DIR="$E2E_TMP/xdg"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
folder="$E2E_TMP/pics"; mkdir -p "$folder"
cp "$emf" "$folder/a.emf"
echo "not a picture" >"$folder/b.bmp"
start_viewer "$folder"
# The metafile is large: on a loaded machine its first play takes a while.
drawn=0
for _ in $(seq 120); do
  shot
  [ "$(convert "$E2E_TMP/shot.png" -format '%[fx:mean>0.01]' info:)" = 1 ] && { drawn=1; break; }
  sleep 0.5
done
[ "$drawn" = 1 ] || fail "the window was not drawn within a minute"
xdotool key Down
for _ in $(seq 120); do
  grep -q "b.bmp" "$E2E_TMP/viewer.log" && break
  sleep 0.5
done
sleep 1
kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
said=$(cat "$E2E_TMP/viewer.log")
[ "$(wc -l <"$E2E_TMP/viewer.log")" -eq 1 ] && [[ "$said" == *"$folder/b.bmp"* ]] ||
  fail "standard error is not one line about b.bmp: $said"
: >"$E2E_TMP/viewer.log"
echo "PASS"
