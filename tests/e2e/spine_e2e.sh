#!/usr/bin/env bash
# The window covers the screen without a frame, shows its toolbar and a black
# viewing area; Minimize and Exit work.
source "$(dirname "$0")/lib.sh"
start_x
folder="$E2E_TMP/pics"; mkdir -p "$folder"
start_viewer "$folder"

read -r w h < <(xdotool getwindowgeometry "$WINDOW" | awk '/Geometry/ {split($2, a, "x"); print a[1], a[2]}')
[ "$w" = 1280 ] && [ "$h" = 1024 ] || fail "window is ${w}x${h}, not the whole screen"
read -r x y < <(xdotool getwindowgeometry "$WINDOW" | awk '/Position/ {split($2, a, ","); print a[1]+0, a[2]+0}')
[ "$x" = 0 ] && [ "$y" = 0 ] || fail "window stands at $x,$y"
[ "$(xdotool getwindowname "$WINDOW")" = ZorvantDesign ] || fail "title is $(xdotool getwindowname "$WINDOW")"

shot
expect_pixel 700 20 "185 202 147" "toolbar strip"
expect_pixel 640 600 "0 0 0" "viewing area"
expect_pixel 5 1020 "0 0 0" "viewing area bottom-left"

# Minimize: the window leaves the screen (iconified, or unmapped without a window manager).
left_screen() {
  state=$(xprop -id "$WINDOW" WM_STATE 2>/dev/null | awk '/window state/ {print $3}')
  mapped=$(xwininfo -id "$WINDOW" | awk '/Map State/ {print $3}')
  [ "$state" = Iconic ] || [ "$mapped" = IsUnMapped ]
}
xdotool mousemove 105 20 click 1
wait_for 30 left_screen || fail "Minimize left the window $mapped/$state"

stop_viewer

# Exit ends the program at once with status 0.
start_viewer "$folder"
xdotool mousemove 30 20
clicked=$(now_us)
xdotool click 1
expect_exit "Exit" "$clicked"
echo "PASS"
