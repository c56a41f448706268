# Shared helpers for the end-to-end checks: a private X server, the viewer,
# screenshots read with ImageMagick, and waits for what the screen shows.
#
# A loaded machine makes anything take seconds longer than an idle one, so no
# check sleeps a fixed time and then asserts. It waits for the state it expects
# (wait_for, expect_colour), or for the viewer to have handled everything sent
# to it (settle), up to a generous deadline; and it times an interval between
# moments it observed (expect_interval), never by the length of its own sleeps.
set -uo pipefail

E2E_BUILD=$(cd "${1:?build folder}" && pwd)
E2E_TMP=$(mktemp -d)
# The real binary on the real (virtual) X server, whatever the suite set.
export QT_QPA_PLATFORM=xcb
E2E_PIDS=()
# Deadlines are multiplied by this; a sanitizer build runs several times slower.
E2E_SLOWDOWN=${E2E_SLOWDOWN:-1}
grep -q '^ZORVANT_SANITIZE:BOOL=ON' "$E2E_BUILD/CMakeCache.txt" 2>/dev/null && E2E_SLOWDOWN=6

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

# --- Time. Moments are microseconds of the wall clock, read without a process.
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }
# Microseconds from seconds written with a point ("3.5").
to_us() {
  local whole=${1%%.*} frac=""
  [[ $1 == *.* ]] && frac=${1#*.}
  frac="${frac}000000"
  echo $((10#${whole:-0} * 1000000 + 10#${frac:0:6}))
}
# Seconds, to the hundredth, from microseconds.
secs() {
  local us=$1 sign=""
  ((us < 0)) && sign=- us=$((-us))
  printf '%s%d.%02d' "$sign" $((us / 1000000)) $((us % 1000000 / 10000))
}

# Runs the probe (a command and its arguments) again and again until it
# succeeds, for at most $1 seconds (times E2E_SLOWDOWN); a probe may end the
# wait early by returning 2 or more, which wait_for returns. On success the
# state the probe looks for arose after SEEN_FROM (when the last probe that
# missed it began; the wait's start when the first probe found it) and held
# at SEEN_BY (when the probe that found it ended). Returns 1 at the deadline.
wait_for() {
  local limit start begin status
  limit=$(to_us "$1"); shift
  start=$(now_us)
  limit=$((start + limit * E2E_SLOWDOWN))
  SEEN_FROM=$start
  while :; do
    begin=$(now_us)
    "$@"; status=$?
    SEEN_BY=$(now_us)
    ((status == 0)) && return 0
    ((status >= 2)) && return "$status"
    SEEN_FROM=$begin
    ((SEEN_BY > limit)) && return 1
    sleep 0.05
  done
}

# Checks the time from event A to event B, each known only to lie between two
# observed moments: A between $2 and $3, B between $4 and $5 (microseconds).
# Fails only when every reading of the observations puts the interval below
# $6 or above $7 seconds, so a slow observer weakens the check, never fails it.
expect_interval() {
  local what=$1 shortest=$(($4 - $3)) longest=$(($5 - $2))
  echo "$what: between $(secs "$shortest") and $(secs "$longest") s"
  ((longest >= $(to_us "$6"))) || fail "$what: at most $(secs "$longest") s, expected $6 s or more"
  ((shortest <= $(to_us "$7"))) || fail "$what: at least $(secs "$shortest") s, expected $7 s or less"
}

# --- Processes at rest.
# Prints "T R" for the processes given: T the processor time they used
# (ticks, threads that ended included), R how many of their threads are
# running or waiting for a processor (any state but sleeping).
cpu_state() {
  local ticks=0 busy=0 p f line
  local -a field
  for p; do
    read -r line 2>/dev/null <"/proc/$p/stat" || continue
    read -ra field <<<"${line##*) }" # from the state on: the name may hold spaces
    ticks=$((ticks + field[11] + field[12]))
    for f in /proc/"$p"/task/*/stat; do
      read -r line 2>/dev/null <"$f" || continue
      read -ra field <<<"${line##*) }"
      [[ ${field[0]} == [SI] ]] || busy=$((busy + 1))
    done
  done
  echo "$ticks $busy"
}

# Waits at most $1 seconds (times E2E_SLOWDOWN) until the processes given are
# at rest: E2E_QUIET seconds in which none of their threads used the processor
# or was waiting for it. Sets IDLE_AT, the end of that stretch. Returns 1 at
# the deadline, 2 when a process has ended. The stretch must outlast the
# viewer's own short timers (a read-ahead starts 20 ms after a step).
E2E_QUIET=${E2E_QUIET:-0.3}
wait_idle() {
  local limit before after p
  limit=$(to_us "$1"); shift
  limit=$(($(now_us) + limit * E2E_SLOWDOWN))
  while :; do
    for p; do kill -0 "$p" 2>/dev/null || return 2; done
    before=$(cpu_state "$@")
    sleep "$E2E_QUIET"
    after=$(cpu_state "$@")
    IDLE_AT=$(now_us)
    [ "$before" = "$after" ] && [ "${after#* }" = 0 ] && return 0
    ((IDLE_AT > limit)) && return 1
  done
}

# Fails with message $1 unless the probe ($3 and on) succeeds within $2
# seconds and still succeeds once the viewer is at rest: a state passed on the
# way elsewhere, or one that held before a step that should change nothing
# was handled, does not count. A probe may tell what it saw in PROBE_SAID.
expect_steady() {
  local what=$1 limit=$2; shift 2
  PROBE_SAID=""
  wait_for "$limit" "$@" || fail "$what${PROBE_SAID:+: $PROBE_SAID}"
  settle "$what"
  "$@" || fail "$what: it held, then gave way${PROBE_SAID:+: $PROBE_SAID}"
}

# The viewer and the X server at rest: everything sent to the viewer so far
# has been handled and drawn. Use it before checking that a step changed
# nothing, or before a check that does not poll.
settle() {
  wait_idle 120 "$VIEWER_PID" "$XVFB_PID"
  case $? in
  1) fail "${1:-the viewer} did not come to rest within $((120 * E2E_SLOWDOWN)) s" ;;
  2) fail "${1:-the viewer}: the viewer ended" ;;
  esac
}

# --- The X server and the viewer.
# Starts Xvfb at 1280x1024x24 (E2E_SCREEN: another size; the options given)
# on a display number that the server picks and locks itself, so that two checks started at once never
# share one, and exports DISPLAY; sets XVFB_PID. Without -noreset the server
# starts over each time its last client leaves (the probe below, a viewer that
# ended), and a client that connects meanwhile is refused.
start_x() {
  local numfile="$E2E_TMP/display"
  : >"$numfile"
  Xvfb -displayfd 3 -noreset -screen 0 "${E2E_SCREEN:-1280x1024x24}" -nolisten tcp "$@" 3>"$numfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  E2E_PIDS+=($XVFB_PID)
  wait_for 30 x_answers || fail "no X server"
}
x_answers() {
  kill -0 "$XVFB_PID" 2>/dev/null || return 2
  [ -s "$E2E_TMP/display" ] || return 1
  export DISPLAY=":$(tr -dc 0-9 <"$E2E_TMP/display")"
  xdpyinfo >/dev/null 2>&1
}

# A command the viewer is started under (taskset, say), or none.
VIEWER_PREFIX=()
# Runs the viewer in folder $1, with the further arguments as its command line;
# sets VIEWER_PID and WINDOW, and returns once the viewer is at rest (its first
# picture drawn).
start_viewer() {
  open_viewer "$@"
  settle "the viewer at start"
}
# The same, returning as soon as the window shows.
open_viewer() {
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
  (cd "$folder" && exec "${VIEWER_PREFIX[@]}" "$E2E_BUILD/zorvant" "$@") >"$E2E_TMP/viewer.log" 2>&1 &
  VIEWER_PID=$!
  E2E_PIDS+=($VIEWER_PID)
  WINDOW=""
  wait_for 30 viewer_window
  case $? in
  0) ;;
  1) LAUNCH_FAILURE="the window did not appear within $((30 * E2E_SLOWDOWN)) s"; return 1 ;;
  *) wait "$VIEWER_PID"; LAUNCH_FAILURE="the viewer ended at start with status $?"; return 1 ;;
  esac
}
# Sets WINDOW to the viewer's main window once it shows; 2 when the viewer ended.
viewer_window() {
  WINDOW=$(xdotool search --onlyvisible --name '^(ZorvantDesign|Form1|[0-9]+%)$' 2>/dev/null | head -n 1)
  [ -n "$WINDOW" ] && return 0
  kill -0 "$VIEWER_PID" 2>/dev/null || return 2
  return 1
}

# Ends the viewer and waits until its windows have gone, so that the next
# viewer's window is not taken for its.
stop_viewer() {
  kill "$VIEWER_PID" 2>/dev/null
  wait "$VIEWER_PID" 2>/dev/null
  wait_for 30 no_viewer_window || fail "the viewer's window stayed after it ended"
}
no_viewer_window() { [ -z "$(xdotool search --onlyvisible --name '^(ZorvantDesign|Form1|[0-9]+%)$' 2>/dev/null)" ]; }

# Checks that the viewer ends by itself with status 0, after whatever began
# at $2 (a now_us moment taken before the action that should end it).
expect_exit() {
  wait_for 30 viewer_ended || fail "$1: the program did not end within $((30 * E2E_SLOWDOWN)) s"
  echo "$1: the program ended within $(secs $((SEEN_BY - $2))) s"
  wait "$VIEWER_PID"
  local status=$?
  [ "$status" = 0 ] || fail "$1: exit status $status"
}
viewer_ended() { ! kill -0 "$VIEWER_PID" 2>/dev/null; }

# The same, timed from now.
wait_exit() { expect_exit "$1" "$(now_us)"; }

# --- What the screen shows.
shot() { import -window root "$E2E_TMP/shot.png" 2>/dev/null; }
# Prints "R G B" of pixel (x, y) of the last screenshot.
pixel() {
  convert "$E2E_TMP/shot.png" -format "%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]" info:
}
expect_pixel() {
  local got; got=$(pixel "$1" "$2")
  [ "$got" = "$3" ] || fail "pixel ($1,$2) is $got, expected $3 ($4)"
}
# The screen read now, with no screenshot: a few milliseconds of processor
# time where a screenshot and ImageMagick take a large share of a second, for
# probes repeated often and for timing what they see.
# Prints "R G B" of the screen's pixel (x, y); more points, more lines.
screen_pixel() { "$E2E_BUILD/e2e-xprobe" "$@"; }
# Prints the number of the screen's pixels of exactly R G B.
screen_count() { "$E2E_BUILD/e2e-xprobe" count "$1" "$2" "$3"; }
# Waits, as wait_for does (SEEN_FROM, SEEN_BY), at most $4 seconds until the
# screen's pixel ($1, $2) is "R G B" ($3 "is") or is not ($3 "not"): polled
# every few milliseconds by one process, the moments are close to the change.
wait_pixel() {
  local seen
  # shellcheck disable=SC2086 # the colour is three words
  seen=$("$E2E_BUILD/e2e-xprobe" wait "$1" "$2" "$3" $5 "$(secs $(($(to_us "$4") * E2E_SLOWDOWN)))") || return 1
  read -r SEEN_FROM SEEN_BY <<<"$seen"
}

# Number of pixels of exactly R,G,B in the last screenshot.
count_colour() {
  convert "$E2E_TMP/shot.png" -fill black +opaque "rgb($1,$2,$3)" -fill white -opaque "rgb($1,$2,$3)" \
    -format "%[fx:int(mean*w*h+0.5)]" info:
}
# The screen shows at least $4 pixels of R G B ($1 to $3).
shows_colour() {
  local n; n=$(screen_count "$1" "$2" "$3") || return 2
  PROBE_SAID="found $n such pixels"
  [ "$n" -ge "$4" ]
}
# Checks, as expect_steady does, that the screen shows the picture of colour
# R G B ($2 to $4): at least $5 pixels of it (25000 unless given), within $6
# seconds (60 unless given).
expect_colour() {
  expect_steady "$1: expected the picture in rgb($2,$3,$4)" "${6:-60}" shows_colour "$2" "$3" "$4" "${5:-25000}"
}

# Waits up to $2 seconds (60 unless given) until the window's title is $1.
wait_title() {
  wait_for "${2:-60}" title_is "$1" || fail "title is $(xdotool getwindowname "$WINDOW"), not $1"
}
title_is() { [ "$(xdotool getwindowname "$WINDOW" 2>/dev/null)" = "$1" ]; }
