#!/usr/bin/env bash
# The folder shown is renamed, then moved, while the viewer is in it: the next
# steps show the next pictures with no report. Then it is removed: one report,
# and the viewer goes on in the nearest folder still there.
source "$(dirname "$0")/lib.sh"
start_x
parent="$E2E_TMP/pics"; mkdir -p "$parent/mut" "$parent/elsewhere"
jpeg() { convert -size 900x700 xc:"$2" -quality 95 "$1"; }
# The colour a JPEG decodes to ("R G B"), which rounding may move off the one asked for.
decoded() { convert "$1" -format "%[fx:int(255*p{5,5}.r)] %[fx:int(255*p{5,5}.g)] %[fx:int(255*p{5,5}.b)]" info:; }
jpeg "$parent/mut/p1.jpg" 'rgb(255,0,0)'
jpeg "$parent/mut/p2.jpg" 'rgb(0,255,0)'
jpeg "$parent/mut/p3.jpg" 'rgb(0,0,255)'
jpeg "$parent/mut/p4.jpg" 'rgb(255,0,255)'
jpeg "$parent/mut/p5.jpg" 'rgb(255,255,0)'
convert -size 900x700 xc:'rgb(0,255,255)' BMP3:"$parent/a.bmp"
red=$(decoded "$parent/mut/p1.jpg"); green=$(decoded "$parent/mut/p2.jpg")
blue=$(decoded "$parent/mut/p3.jpg"); magenta=$(decoded "$parent/mut/p4.jpg")
yellow=$(decoded "$parent/mut/p5.jpg")
start_viewer "$parent/mut"

# Message boxes: windows of the application's title other than the viewer's own,
# whose caption a JPEG's progress has turned into "Form1".
boxes() { xdotool search --onlyvisible --name '^ZorvantDesign$' 2>/dev/null | grep -vx "$WINDOW" | wc -l; }
shows() { # what "R G B"
  local n=0
  for _ in $(seq 30); do
    sleep 0.1; shot
    # shellcheck disable=SC2086
    n=$(count_colour $2)
    [ "$n" -ge 300000 ] && break
  done
  [ "$n" -ge 300000 ] || fail "$1: expected the picture in rgb($2), found $n such pixels"
  [ "$(boxes)" = 0 ] || fail "$1: a message box is open"
}

shows "at start" "$red"
xdotool key Down; shows "Down" "$green"
mv "$parent/mut" "$parent/mut_renamed"
xdotool key Down; shows "Down after the rename" "$blue"
xdotool key Up;   shows "Up after the rename" "$green"
# Moved one level down, with a new folder of the old name in its old place.
mv "$parent/mut_renamed" "$parent/elsewhere/mut"; mkdir "$parent/mut"
xdotool key Down; sleep 0.2; xdotool key Down; shows "two Downs after the move" "$magenta"
xdotool mousemove 240 20 click 1; shows "Forward after the move" "$yellow"

# Removed: one box, over the first picture of the nearest folder still there.
rm -r "$parent/elsewhere"
xdotool key Up
for _ in $(seq 100); do
  [ "$(boxes)" -ge 1 ] && break
  sleep 0.1
done
sleep 0.5
[ "$(boxes)" = 1 ] || fail "the removal of the folder shown gave $(boxes) reports, not one"
box=$(xdotool search --onlyvisible --name '^ZorvantDesign$' 2>/dev/null | grep -vx "$WINDOW" | head -n 1)
xdotool windowactivate --sync "$box" 2>/dev/null; xdotool key --window "$box" Return
for _ in $(seq 100); do
  [ "$(boxes)" = 0 ] && break
  sleep 0.1
done
shows "after the removal" "0 255 255"
xdotool key Down; sleep 0.5
[ "$(boxes)" = 0 ] || fail "a second report after the removal"
kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer ended"
echo "PASS"
