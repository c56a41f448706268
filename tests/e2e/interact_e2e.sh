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

PANEL="185 202 147"
# The lowest row of the file panel in column 1150: the last panel-coloured pixel
# above the viewing area (the picture there has no such colour).
panel_bottom() {
  local y points=()
  for ((y = 0; y < 300; y++)); do points+=(1150 "$y"); done
  screen_pixel "${points[@]}" | awk -v panel="$PANEL" '$0 == panel {last = NR - 1} END {print last + 0}'
}

# Clicks the logo; the panel must show, then hide between $2 and $3 seconds
# after the click was handled (measured from the moments the panel was seen).
click_logo() {
  local clicked shown
  xdotool mousemove 960 25
  clicked=$(now_us)
  xdotool click 1
  wait_pixel 545 600 is 30 "$PANEL" || fail "$1: the About panel did not show after a click on the logo"
  shown=$SEEN_BY
  wait_pixel 545 600 not 30 "$PANEL" || fail "$1: the About panel still shows 30 s after the click"
  expect_interval "$1: the About panel showed for" "$clicked" "$shown" "$SEEN_FROM" "$SEEN_BY" "$2" "$3"
}

# --- About panel. The timer runs from start-up for one interval: a click
# within it shows the panel until that first elapse, less than 4 s.
[ "$(screen_pixel 545 600)" != "$PANEL" ] || fail "the About panel shows before the click"
click_logo "a click at start-up" 0 6.5
# With the timer stopped, a click shows it for the whole interval.
click_logo "a click with the timer stopped" 3.5 6.5

# --- File panel grip: press on its bottom strip and pull it down 40 pixels.
bottom=$(panel_bottom)
[ "$bottom" -gt 20 ] || fail "file panel not found (bottom row $bottom)"
grip=$((bottom - 6))   # inside the grip, above the 3-pixel border
xdotool mousemove 1150 "$grip" mousedown 1
for _ in $(seq 20); do xdotool mousemove_relative -- 0 2; sleep 0.02; done
xdotool mouseup 1
grown() {
  local now; now=$(panel_bottom)
  PROBE_SAID="its bottom moved from $bottom to $now"
  [ "$now" = $((bottom + 40)) ]
}
expect_steady "the file panel did not grow by 40 pixels" 30 grown

# --- Panning: drag the picture up and left; the content follows the pointer.
read -r r0 g0 _ < <(screen_pixel 600 600)
xdotool mousemove 700 700 mousedown 1
for _ in $(seq 10); do xdotool mousemove_relative -- -10 -10; sleep 0.02; done
xdotool mouseup 1
panned() {
  local r1 g1
  read -r r1 g1 _ < <(screen_pixel 600 600)
  PROBE_SAID="red $r0 -> $r1, green $g0 -> $g1"
  [ "$g1" -ge $((g0 + 5)) ] && [ $((r1 > r0 ? r1 - r0 : r0 - r1)) -ge 5 ]
}
expect_steady "the picture did not pan both ways" 30 panned

kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer ended"
echo "PASS"
