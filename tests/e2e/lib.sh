# Shared helpers for the end-to-end checks: a private X server, the viewer, and
# screenshots read with ImageMagick.
set -uo pipefail

E2E_BUILD=$(cd "${1:?build folder}" && pwd)
E2E_TMP=$(mktemp -d)
# The real binary on the real (virtual) X server, whatever the suite set.
export QT_QPA_PLATFORM=xcb
E2E_PIDS=()

e2e_cleanup() {
  for p in "${E2E_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -s "$E2E_TMP/viewer.log" ] && { echo "--- the viewer said:"; cat "$E2E_TMP/viewer.log"; }
  exit 1
}

# Starts Xvfb at 1280x1024x24 (E2E_SCREEN: another size; the options given) on
# a display number that the server picks and locks itself, so that two checks
# started at once never share one, and exports DISPLAY. Without -noreset the
# server starts over each time its last client leaves (the probe below, a
# viewer that ended), and a client that connects meanwhile is refused.
start_x() {
  local numfile="$E2E_TMP/display"
  : >"$numfile"
  Xvfb -displayfd 3 -noreset -screen 0 "${E2E_SCREEN:-1280x1024x24}" -nolisten tcp "$@" 3>"$numfile" >/dev/null 2>&1 &
  local xvfb=$!
  E2E_PIDS+=($xvfb)
  for _ in $(seq 100); do
    if [ -s "$numfile" ]; then
      export DISPLAY=":$(tr -dc 0-9 <"$numfile")"
      xdpyinfo >/dev/null 2>&1 && return 0
    fi
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  fail "no X server"
}

# Runs the viewer in folder $1, with the further arguments as its command line;
# sets VIEWER_PID and WINDOW.
start_viewer() {
  launch_viewer "$@" && return 0
  # Now and then, on a loaded machine, Qt cannot reach a virtual X server that has
  # just answered xdpyinfo; that says nothing about the viewer, so try once more.
  grep -q "cannot open the display" "$E2E_TMP/viewer.log" || fail "$LAUNCH_FAILURE"
  echo "note: the viewer could not reach the X server; starting it once more"
  sleep 0.5
  launch_viewer "$@" || fail "$LAUNCH_FAILURE"
}

launch_viewer() {
  local folder=$1; shift
  (cd "$folder" && exec "$E2E_BUILD/zorvant" "$@") >"$E2E_TMP/viewer.log" 2>&1 &
  VIEWER_PID=$!
  E2E_PIDS+=($VIEWER_PID)
  WINDOW=""
  for _ in $(seq 100); do
    WINDOW=$(xdotool search --onlyvisible --name '^(ZorvantDesign|Form1|[0-9]+%)$' 2>/dev/null | head -n 1)
    [ -n "$WINDOW" ] && break
    if ! kill -0 "$VIEWER_PID" 2>/dev/null; then
      wait "$VIEWER_PID"
      LAUNCH_FAILURE="the viewer ended at start with status $?"
      return 1
    fi
    sleep 0.1
  done
  LAUNCH_FAILURE="the window did not appear"
  [ -n "$WINDOW" ] || return 1
  sleep 0.7
}

shot() { import -window root "$E2E_TMP/shot.png" 2>/dev/null; }
# Prints "R G B" of pixel (x, y) of the last screenshot.
pixel() {
  convert "$E2E_TMP/shot.png" -format "%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]" info:
}
expect_pixel() {
  local got; got=$(pixel "$1" "$2")
  [ "$got" = "$3" ] || fail "pixel ($1,$2) is $got, expected $3 ($4)"
}

# Number of pixels of exactly R,G,B in the last screenshot.
count_colour() {
  convert "$E2E_TMP/shot.png" -fill black +opaque "rgb($1,$2,$3)" -fill white -opaque "rgb($1,$2,$3)" \
    -format "%[fx:int(mean*w*h+0.5)]" info:
}
# Waits up to $2 tenths of a second until the window's title is $1.
wait_title() {
  for _ in $(seq "${2:-100}"); do
    [ "$(xdotool getwindowname "$WINDOW" 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "title is $(xdotool getwindowname "$WINDOW"), not $1"
}
