#!/usr/bin/env bash
# Direct manipulation with a real pointer: the logo shows the About panel for
# about four seconds, the file panel's grip makes the panel taller, and dragging
# a picture larger than the screen pans it.
source "$(dirname "$0")/lib.sh"
command -v xdotool >/dev/null || fail "xdotool missing"
start_x

folder="$E2E_TMP/pics"; mkdir -p "$folder"
# Red falls from left to right, green rises from top to bottom: any pan shows.
convert \( -size 3000x2500 gradient:black-lime \) \( -size 2500x3000 gradient:black-red -rotate 90 \) \
  -compose plus -composite -type TrueColor "BMP3:$folder/big.bmp" || fail "cannot make the picture"

start_viewer "$folder"
# The timer started before the window appeared: on a loaded machine that can be
# a second or more after the launch.
started=$(date +%s.%N)

PANEL="185 202 147"
is_panel() { [ "$(pixel "$1" "$2")" = "$PANEL" ]; }
# The lowest row of the file panel in column 1150: the last panel-coloured pixel
# above the viewing area (the picture there has no such colour).
panel_bottom() {
  convert "$E2E_TMP/shot.png" -crop 1x300+1150+0 +repage -depth 8 txt:- |
    awk -F'[,:]' '/^[0-9]/ {y=$2} /#B9CA93/ {last=y} END {print last+0}'
}

# Seconds left until SECONDS have passed since SINCE (a date +%s.%N), never below 0.
remaining() {
  awk -v total="$1" -v since="$2" -v now="$(date +%s.%N)" \
    'BEGIN { r = total - (now - since); printf "%.3f\n", (r > 0 ? r : 0) }'
}

# --- About panel: a click on the logo, after the start-up interval has gone by.
sleep "$(remaining 4.6 "$started")"
shot
is_panel 545 600 && fail "the About panel shows before the click"
xdotool mousemove 960 25 click 1
clicked=$(date +%s.%N)
sleep 0.5
shot
is_panel 545 600 || fail "the About panel did not show after a click on the logo ($(pixel 545 600))"
sleep 2.3
shot
is_panel 545 600 || fail "the About panel hid within 3 seconds"
sleep "$(remaining 5.0 "$clicked")"
shot
is_panel 545 600 && fail "the About panel still shows 5 seconds after the click"

# --- File panel grip: press on its bottom strip and pull it down 40 pixels.
bottom=$(panel_bottom)
[ "$bottom" -gt 20 ] || fail "file panel not found (bottom row $bottom)"
grip=$((bottom - 6))   # inside the grip, above the 3-pixel border
xdotool mousemove 1150 "$grip" mousedown 1
for _ in $(seq 20); do xdotool mousemove_relative -- 0 2; sleep 0.02; done
xdotool mouseup 1
sleep 0.4
shot
grown=$(panel_bottom)
[ "$grown" = $((bottom + 40)) ] || fail "file panel bottom moved from $bottom to $grown, expected $((bottom + 40))"

# --- Panning: drag the picture up and left; the content follows the pointer.
read -r r0 g0 _ < <(pixel 600 600)
xdotool mousemove 700 700 mousedown 1
for _ in $(seq 10); do xdotool mousemove_relative -- -10 -10; sleep 0.02; done
xdotool mouseup 1
sleep 0.4
shot
read -r r1 g1 _ < <(pixel 600 600)
[ "$g1" -ge $((g0 + 5)) ] || fail "no vertical pan: green $g0 -> $g1"
[ $(( r1 > r0 ? r1 - r0 : r0 - r1 )) -ge 5 ] || fail "no horizontal pan: red $r0 -> $r1"

kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer ended"
echo "PASS"
