#!/usr/bin/env bash
# Under a real window manager (openbox): the window covers the screen; Minimize,
# a restore by the window manager, and Minimize again; a broken first file is
# reported and the window still appears; Exit ends with status 0, even when its
# second show of the first file fails.
source "$(dirname "$0")/lib.sh"
command -v openbox >/dev/null || fail "openbox is not installed (tools/setup.sh installs it)"
start_x

openbox --sm-disable >"$E2E_TMP/openbox.log" 2>&1 &
E2E_PIDS+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
for _ in $(seq 300); do wm_running && break; sleep 0.1; done
wm_running || fail "openbox did not start: $(cat "$E2E_TMP/openbox.log")"

wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state/ {print $3}'; }
# Waits up to 3 seconds for window $1 to reach WM_STATE $2.
wait_state() {
  for _ in $(seq 30); do
    [ "$(wm_state "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  fail "$3: the window is $(wm_state "$1"), not $2"
}
expect_full_screen() {
  local geo
  geo=$(xwininfo -id "$WINDOW" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                                    /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print x, y, w, h}')
  [ "$geo" = "0 0 1280 1024" ] || fail "$1: the window stands at x y w h = $geo, not over the whole screen"
}
# The viewer's visible top-level windows named like it, one a line: "id width".
viewer_windows() {
  for id in $(xdotool search --onlyvisible --name '^ZorvantDesign$' 2>/dev/null); do
    echo "$id $(xwininfo -id "$id" | awk '/^ *Width/ {print $2}')"
  done
}
# Prints, within 10 seconds, the id of the viewer's first window whose width
# passes the awk test $1 ("$2 < 1280": smaller than the screen).
find_window() {
  local id=""
  for _ in $(seq 100); do
    id=$(viewer_windows | awk "$1 {print \$1; exit}")
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
# Waits for the message box (a window of the viewer's title smaller than the
# screen), then answers it with Return.
answer_report() {
  local box; box=$(find_window '$2 < 1280')
  [ -n "$box" ] || fail "$1: no report appeared"
  xdotool windowactivate --sync "$box" 2>/dev/null
  xdotool key --clearmodifiers Return
  for _ in $(seq 30); do
    xwininfo -id "$box" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1
  done
  fail "$1: the report did not close on Return"
}

folder="$E2E_TMP/pics"; mkdir -p "$folder"
convert -size 40x30 xc:'rgb(200,40,40)' "BMP3:$folder/b.bmp"
start_viewer "$folder"
expect_full_screen "at start"

# Minimize, restore by the window manager, Minimize again.
xdotool mousemove 105 20 click 1
wait_state "$WINDOW" Iconic "first Minimize"
wmctrl -i -a "$WINDOW"
wait_state "$WINDOW" Normal "restored by the window manager"
sleep 0.5
expect_full_screen "after the restore"
xdotool mousemove 105 20 click 1
wait_state "$WINDOW" Iconic "Minimize after the restore"
xdotool windowactivate "$WINDOW" 2>/dev/null
wait_state "$WINDOW" Normal "restored again"
sleep 0.5

xdotool mousemove 30 20 click 1
wait_exit "Exit"

# A broken first file: reported, then the window appears all the same. Exit
# shows it once more (reported again) and still ends the program.
printf 'BM\0\0\0\0\0\0\0\0' >"$folder/a.bmp"
(cd "$folder" && exec "$E2E_BUILD/zorvant") >"$E2E_TMP/viewer.log" 2>&1 &
VIEWER_PID=$!
E2E_PIDS+=($VIEWER_PID)
answer_report "broken first file at start"
WINDOW=$(find_window '$2 == 1280')
[ -n "$WINDOW" ] || fail "after the report of a broken first file no window appeared"
sleep 0.7
expect_full_screen "after the report"
xdotool mousemove 30 20 click 1
answer_report "broken first file shown again by Exit"
wait_exit "Exit after a failing show"
echo "PASS"
