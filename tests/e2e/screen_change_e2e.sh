#!/usr/bin/env bash
# A screen that changes while the viewer runs: after the resolution drops from
# 1920x1080 to 1280x720 (xrandr on Xvfb's one output), and after a start with
# that output off that is then turned on, the window looks exactly as that of a
# viewer started on the screen as it now is, the next picture included; so
# does a change of density announced while it runs.
source "$(dirname "$0")/lib.sh"
command -v xrandr >/dev/null || fail "xrandr is not installed (tools/setup.sh installs it)"
folder="$E2E_TMP/pics"; mkdir -p "$folder"
convert -size 200x150 xc:'rgb(255,0,0)' BMP3:"$folder/a.bmp"
convert -size 300x100 xc:'rgb(0,255,0)' BMP3:"$folder/b.bmp"

# Puts the output in mode WxH, adding the mode first. Xvfb keeps a mode added
# by one xrandr client for the next one only because it runs with -noreset.
set_mode() {
  local name="$1x$2"
  if ! xrandr | grep -q "^ *$name "; then
    xrandr --newmode "$name" 60 "$1" "$1" "$1" "$1" "$2" "$2" "$2" "$2" || fail "cannot make the mode $name"
    xrandr --addmode screen "$name" || fail "cannot add the mode $name"
  fi
  xrandr --output screen --mode "$name" --fb "$name" || fail "cannot switch to $name"
}
window_size() { xdotool getwindowgeometry "$WINDOW" 2>/dev/null | awk '/Geometry/ {print $2}'; }
# Waits up to 10 seconds for the window to be $1 (WxH).
wait_size() {
  for _ in $(seq 100); do
    [ "$(window_size)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "$2: the window is $(window_size), not $1"
}
# Shows the next picture (300x100 green) and keeps the screen as $1.png.
next_picture_shot() {
  xdotool key Down
  for _ in $(seq 50); do
    sleep 0.2
    shot
    [ "$(count_colour 0 255 0)" = 30000 ] && break
  done
  [ "$(count_colour 0 255 0)" = 30000 ] || fail "$1: the next picture is not on screen whole"
  cp "$E2E_TMP/shot.png" "$E2E_TMP/$1.png"
}
# The screen as the viewer left it ($1) against a viewer started afresh on the
# screen as it is now; with $3, pixels may differ from column $3 rightwards.
same_as_fresh_start() {
  kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
  start_viewer "$folder"
  next_picture_shot fresh
  local differ from
  if [ -n "${3:-}" ]; then
    # Both cut off at column $3.
    convert "$E2E_TMP/$1.png" -crop "${3}x100000+0+0" +repage "$E2E_TMP/left.png"
    convert "$E2E_TMP/fresh.png" -crop "${3}x100000+0+0" +repage "$E2E_TMP/fresh.png"
    from="left of column $3"
    differ=$(compare -metric AE "$E2E_TMP/left.png" "$E2E_TMP/fresh.png" "$E2E_TMP/diff.png" 2>&1)
  else
    from=""
    differ=$(compare -metric AE "$E2E_TMP/$1.png" "$E2E_TMP/fresh.png" "$E2E_TMP/diff.png" 2>&1)
  fi
  [ "$differ" = 0 ] || fail "$2: $differ pixels ${from:+$from }differ from a viewer started on this screen"
  kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
}

# The resolution drops while the viewer runs: on a bare server, where the
# viewer alone follows the screen, and under a window manager, which resizes
# the full-screen window itself.
for wm in none openbox; do
  E2E_SCREEN=1920x1080x24 start_x
  if [ "$wm" = openbox ]; then
    command -v openbox >/dev/null || fail "openbox is not installed (tools/setup.sh installs it)"
    openbox --sm-disable >"$E2E_TMP/openbox.log" 2>&1 &
    E2E_PIDS+=($!)
    for _ in $(seq 300); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
  fi
  start_viewer "$folder"
  wait_size 1920x1080 "at start ($wm)"
  set_mode 1280 720
  wait_size 1280x720 "after the change to 1280x720 ($wm)"
  next_picture_shot changed
  same_as_fresh_start changed "after the change to 1280x720 ($wm)"
done

# Started while no output is on: no window yet, a word on standard error; the
# window comes with the output.
start_x
# Xvfb turns the output off but refuses the 0x0 screen xrandr then asks for.
xrandr --output screen --off 2>/dev/null
[ "$(xrandr --listmonitors | head -n 1)" = "Monitors: 0" ] || fail "the output is still on"
(cd "$folder" && exec "$E2E_BUILD/zorvant") >"$E2E_TMP/viewer.log" 2>&1 &
VIEWER_PID=$!
E2E_PIDS+=($VIEWER_PID)
for _ in $(seq 100); do
  grep -q "no screen is on" "$E2E_TMP/viewer.log" && break
  kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer ended without a screen"
  sleep 0.1
done
grep -q "no screen is on" "$E2E_TMP/viewer.log" || fail "nothing said that no screen is on"
[ -z "$(xdotool search --onlyvisible --name '^(ZorvantDesign|Form1|[0-9]+%)$' 2>/dev/null)" ] || fail "a window shows without a screen"
xrandr --output screen --mode 1280x1024 || fail "cannot turn the output on"
WINDOW=""
for _ in $(seq 100); do
  WINDOW=$(xdotool search --onlyvisible --name '^(ZorvantDesign|Form1|[0-9]+%)$' 2>/dev/null | head -n 1)
  [ -n "$WINDOW" ] && break
  sleep 0.1
done
[ -n "$WINDOW" ] || fail "no window once the output is on"
wait_size 1280x1024 "once the output is on"
sleep 0.7
next_picture_shot turned_on
same_as_fresh_start turned_on "once the output is on"

# The density changes while the viewer runs (the desktop's settings daemon
# announces a new Xft/DPI): the layout scales again as a start there would.
command -v xsettingsd >/dev/null || fail "xsettingsd is not installed (tools/setup.sh installs it)"
start_x
echo "Xft/DPI $((96 * 1024))" >"$E2E_TMP/xsettings"
xsettingsd -c "$E2E_TMP/xsettings" >"$E2E_TMP/xsettingsd.log" 2>&1 &
settings=$!
E2E_PIDS+=($settings)
for _ in $(seq 100); do
  grep -q "Took ownership" "$E2E_TMP/xsettingsd.log" && break
  sleep 0.1
done
grep -q "Took ownership" "$E2E_TMP/xsettingsd.log" || fail "xsettingsd did not start: $(cat "$E2E_TMP/xsettingsd.log")"
start_viewer "$folder"
shot
[ "$(pixel 2 47)" = "0 0 0" ] || fail "at 96 dots per inch the toolbar strip is not 48 pixels high"
echo "Xft/DPI $((192 * 1024))" >"$E2E_TMP/xsettings"
kill -HUP "$settings"
# The strip grows with the buttons: its bottom border leaves row 47.
for _ in $(seq 50); do
  sleep 0.2
  shot
  [ "$(pixel 2 47)" != "0 0 0" ] && break
done
[ "$(pixel 2 47)" != "0 0 0" ] || fail "the layout did not follow the density of 192"
next_picture_shot rescaled
# The file panel, left at its least height, meets the taller strip's bottom.
same_as_fresh_start rescaled "after the density changed to 192"
echo "PASS"
