#!/usr/bin/env bash
# As a native Wayland client under a headless compositor (sway) at output
# scales 1 and 2: every picture pixel on one screen pixel, the layout at the
# density the scale implies, Down, panning and the file panel's grip following
# the pointer with no grab warnings, About and Exit; at scales 2 and 3 every
# step shows a picture of odd size whole. A Wayland display that cannot be
# reached, or no Wayland plugin for the toolkit, with an X display that can,
# starts on X.
source "$(dirname "$0")/lib.sh"
for tool in sway swaymsg grim wtype setpriv; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (tools/setup.sh --test installs it)"
done
POINTER="$E2E_BUILD/virtual-pointer"
[ -x "$POINTER" ] || fail "$POINTER was not built (wayland-scanner and libwayland-dev build it)"
unset QT_QPA_PLATFORM DISPLAY XDG_SESSION_TYPE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING

# sway will not run as root: as root the compositor runs as nobody, in a
# runtime folder of its own outside ours (which nobody cannot enter); the
# viewer and the tools reach its socket by its full path.
SWAY_RUN=$(mktemp -d /tmp/zorvant-sway.XXXXXX)
trap 'e2e_cleanup; rm -rf "$SWAY_RUN"' EXIT
chmod 755 "$SWAY_RUN"
mkdir -m 700 "$SWAY_RUN/run" "$E2E_TMP/run"
AS_COMPOSITOR_USER=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$SWAY_RUN/run"
  AS_COMPOSITOR_USER=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
fi
export XDG_RUNTIME_DIR="$E2E_TMP/run"

start_sway() {
  cat >"$SWAY_RUN/config" <<CONFIG
output HEADLESS-1 mode 1280x1024 scale 1
seat seat0 fallback true
default_border none
xwayland disable
CONFIG
  # One simple command, so that the process to end at cleanup is sway itself.
  "${AS_COMPOSITOR_USER[@]}" env -i PATH="$PATH" HOME="$SWAY_RUN/run" XDG_RUNTIME_DIR="$SWAY_RUN/run" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$SWAY_RUN/config" >"$E2E_TMP/sway.log" 2>&1 &
  E2E_PIDS+=($!)
  local socket=""
  for _ in $(seq 300); do
    socket=$(find "$SWAY_RUN/run" -maxdepth 1 -type s -name 'wayland-*' | head -n 1)
    export SWAYSOCK; SWAYSOCK=$(find "$SWAY_RUN/run" -maxdepth 1 -type s -name 'sway-ipc.*' | head -n 1)
    if [ -n "$socket" ] && [ -n "$SWAYSOCK" ] && swaymsg -t get_outputs >/dev/null 2>&1; then
      export WAYLAND_DISPLAY="$socket"
      return 0
    fi
    sleep 0.1
  done
  fail "sway did not start: $(tail -n 5 "$E2E_TMP/sway.log")"
}
set_scale() { swaymsg output HEADLESS-1 scale "$1" >/dev/null || fail "cannot set the output scale $1"; }

shot() { grim "$E2E_TMP/shot.png" 2>/dev/null || fail "grim took no screenshot"; }
# Takes screenshots until the shell condition $1 holds on one, for up to 30
# seconds; the checks that follow say what was wrong if it never did.
shot_until() { wait_for 30 shot_holds "$1" || true; }
shot_holds() { shot; eval "$1"; }
# How many windows the viewer shows.
viewer_windows() { swaymsg -t get_tree | grep -c '"app_id": "org.example.Zorvant"'; }

# Runs the viewer in folder $1 and waits for its window.
start_wayland_viewer() {
  (cd "$1" && exec "$E2E_BUILD/zorvant") >"$E2E_TMP/viewer.log" 2>&1 &
  VIEWER_PID=$!
  VIEWER_STARTED=$(date +%s.%N)
  E2E_PIDS+=($VIEWER_PID)
  for _ in $(seq 300); do
    [ "$(viewer_windows)" -ge 1 ] && return 0
    kill -0 "$VIEWER_PID" 2>/dev/null || fail "the viewer ended at start"
    sleep 0.1
  done
  fail "the window did not appear"
}
# One virtual pointer for the whole run: the seat has a pointer only while one
# exists, and a client sees it only when it was there before the client.
start_pointer() {
  mkfifo "$E2E_TMP/pointer"
  "$POINTER" <"$E2E_TMP/pointer" >"$E2E_TMP/pointer.log" 2>&1 &
  E2E_PIDS+=($!)
  exec 7>"$E2E_TMP/pointer"
}
# Pointer steps at device pixels of the 1280 x 1024 output, whatever its scale:
# "X Y" moves there, "press", "release" and "wait MS" as they read.
pointer() {
  local out=()
  while [ $# -gt 0 ]; do
    case $1 in
      press | release) out+=("$1"); shift ;;
      wait) out+=(wait "$2"); shift 2 ;;
      *) out+=(move "$1" "$2" 1280 1024); shift 2 ;;
    esac
  done
  echo "${out[@]}" >&7 || fail "the virtual pointer is gone: $(cat "$E2E_TMP/pointer.log")"
}
click() { pointer "$1" "$2" press wait 50 release wait 50 600 1010; sleep 0.3; }
# Drags from ($1, $2) by ($3, $4) in steps of at most 2 pixels, then puts the
# pointer out of the way: the compositor draws it into the screenshots.
drag() {
  local steps=("$1" "$2" press wait 50) n i
  n=$(( (${3#-} > ${4#-} ? ${3#-} : ${4#-}) / 2 ))
  for i in $(seq "$n"); do steps+=($(($1 + $3 * i / n)) $(($2 + $4 * i / n)) wait 15); done
  pointer "${steps[@]}" wait 50 release wait 50 600 1010
  sleep $(( n / 40 + 1 ))
}

folder="$E2E_TMP/pics"; mkdir -p "$folder"
# A 64 x 64 checkerboard of single pixels of two colours found nowhere else: doubled, it would show
# 2 x 2 blocks and four times as many pixels of each colour.
convert -size 64x64 pattern:gray50 +level-colors 'rgb(201,7,255),rgb(7,201,255)' "BMP3:$folder/a.bmp"
convert -size 200x150 xc:'rgb(0,255,0)' "BMP3:$folder/b.bmp"
# Larger than the screen, with a 20 x 20 marker to follow.
convert -size 3000x2500 xc:'rgb(40,40,40)' -fill 'rgb(255,0,200)' -draw 'rectangle 400,300 419,319' \
  -type TrueColor "BMP3:$folder/c.bmp"

checker_one_to_one() {
  local red blue
  red=$(count_colour 201 7 255); blue=$(count_colour 7 201 255)
  [ "$red" = 2048 ] && [ "$blue" = 2048 ] || fail "$1: $red and $blue pixels of the two colours, not 2048 each"
  local tw th tx ty
  read -r tw th tx ty < <(convert "$E2E_TMP/shot.png" -fill black +opaque 'rgb(201,7,255)' -trim -format '%w %h %X %Y' info:)
  [ "$tw" -le 64 ] && [ "$th" -le 64 ] || fail "$1: the picture spans ${tw}x${th} screen pixels"
  [ "$(pixel "${tx#+}" "${ty#+}")" != "$(pixel "$((${tx#+} + 1))" "${ty#+}")" ] ||
    fail "$1: two neighbouring pixels of the picture have one colour"
}
# Prints "x y width height" of what has colour R G B on the last screenshot.
extent() {
  convert "$E2E_TMP/shot.png" -fill black +opaque "rgb($1,$2,$3)" -fill white -opaque "rgb($1,$2,$3)" -trim \
    -format '%X %Y %w %h' info: 2>/dev/null | tr -d +
}
PANEL="185 202 147"
# Clicks the logo at ($1, $2) and prints the width of the About panel, once it
# shows. Not before the panel's timer has run out once since the start: a click
# while it runs leaves it running, and the panel would hide at once.
about_width() {
  sleep "$(awk -v since="$VIEWER_STARTED" -v now="$(date +%s.%N)" 'BEGIN { r = 5 - (now - since); print (r > 0 ? r : 0) }')"
  click "$1" "$2"
  for _ in $(seq 30); do
    shot
    # Below the toolbar and the file panel: only the About panel has their colour there.
    convert "$E2E_TMP/shot.png" -crop 1280x800+0+200 +repage "$E2E_TMP/middle.png"
    local w; w=$(convert "$E2E_TMP/middle.png" -fill black +opaque "rgb(${PANEL// /,})" -trim -format '%w' info: 2>/dev/null)
    [ "$w" -gt 100 ] && { echo "$w"; return 0; }
    sleep 0.2
  done
  echo 0
}
# The lowest row of the file panel in column 1150, as in the X checks.
panel_bottom() {
  convert "$E2E_TMP/shot.png" -crop 1x300+1150+0 +repage -depth 8 txt:- |
    awk -F'[,:]' '/^[0-9]/ {y=$2} /#B9CA93/ {last=y} END {print last+0}'
}
no_grab_warnings() {
  ! grep -q "grabbing the mouse" "$E2E_TMP/viewer.log" || fail "$1: the viewer warned of a pointer grab"
}

start_sway
start_pointer

# --- Output scale 1: start, one to one, About, Exit.
set_scale 1
start_wayland_viewer "$folder"
shot_until '[ "$(count_colour 201 7 255)" = 2048 ]'
checker_one_to_one "scale 1"
width1=$(about_width 960 25)
[ "$width1" -gt 100 ] || fail "scale 1: no About panel after a click on the logo"
click 30 20
wait_exit "Exit at scale 1"

# --- Output scale 2: the same screen at 192 dots per inch.
set_scale 2
start_wayland_viewer "$folder"
shot_until '[ "$(count_colour 201 7 255)" = 2048 ]'
checker_one_to_one "scale 2"
wtype -s 300 -k Down
shot_until '[ "$(count_colour 0 255 0)" = 30000 ]'
[ "$(count_colour 0 255 0)" = 30000 ] || fail "Down at scale 2: $(count_colour 0 255 0) green pixels, not 200 x 150"

# Panning: the marker follows the pointer pixel for pixel.
wtype -s 300 -k Down
shot_until '[ "$(count_colour 255 0 200)" = 400 ]'
read -r mx my _ < <(extent 255 0 200)
drag 700 700 -100 -60
shot_until '[ "$(extent 255 0 200)" = "$((mx - 100)) $((my - 60)) 20 20" ]'
read -r nx ny _ < <(extent 255 0 200)
[ "$nx $ny" = "$((mx - 100)) $((my - 60))" ] ||
  fail "pan at scale 2: the marker went from $mx,$my to $nx,$ny for a drag by -100,-60"
no_grab_warnings "pan"

# The file panel's grip: pulled down 40 pixels, the panel grows by 40.
bottom=$(panel_bottom)
[ "$bottom" -gt 20 ] || fail "file panel not found (bottom row $bottom)"
drag 1150 $((bottom - 12)) 0 40
shot_until '[ "$(panel_bottom)" = $((bottom + 40)) ]'
grown=$(panel_bottom)
[ "$grown" = $((bottom + 40)) ] || fail "grip at scale 2: the file panel's bottom moved from $bottom to $grown"
no_grab_warnings "grip"

# The layout at twice the density: the About panel twice as wide (opened by
# the logo, the part of it left between Look in and the file panel).
width2=$(about_width 800 25)
[ $((width2 * 10)) -ge $((width1 * 18)) ] && [ $((width2 * 10)) -le $((width1 * 22)) ] ||
  fail "About at scale 2: the panel is $width2 pixels wide, $width1 at scale 1"
click 60 20
wait_exit "Exit at scale 2"
[ -s "$E2E_TMP/viewer.log" ] && fail "the viewer said something at scale 2"

# --- Steps at output scales 2 and 3 over pictures of odd sizes: each whole,
# and nothing left of the one before.
odd="$E2E_TMP/odd"; mkdir -p "$odd"
convert -size 201x151 xc:'rgb(250,130,0)' "BMP3:$odd/d1.bmp"
convert -size 333x222 xc:'rgb(0,130,250)' "BMP3:$odd/d2.bmp"
convert -size 65x65 xc:'rgb(130,250,0)' "BMP3:$odd/d3.bmp"
declare -A colour=([d1]="250 130 0" [d2]="0 130 250" [d3]="130 250 0")
declare -A pixels=([d1]=$((201 * 151)) [d2]=$((333 * 222)) [d3]=$((65 * 65)))
# True when picture $1 shows whole on the last screenshot and nothing of picture $2.
shows_whole() {
  # shellcheck disable=SC2086 # the colours are three words
  [ "$(count_colour ${colour[$1]})" = "${pixels[$1]}" ] && [ "$(count_colour ${colour[$2]})" = 0 ]
}
expect_step() {
  shot_until "shows_whole $2 $3"
  # shellcheck disable=SC2086
  shows_whole "$2" "$3" || fail "$1: $(count_colour ${colour[$2]}) pixels of $2, not ${pixels[$2]}," \
    "and $(count_colour ${colour[$3]}) of $3 shown before"
}
# The columns of the toolbar, rows 5 to 44, that are black from top to bottom.
black_columns() {
  convert "$E2E_TMP/shot.png" -crop 1280x40+0+5 +repage -depth 8 txt:- |
    awk -F'[,: ]+' '/^[0-9]/ && /#000000/ { n[$1]++ } END { for (x in n) if (n[x] == 40) print x }' | sort -n | xargs
}
# Within the toolbar's Back and Forward buttons (the third and fourth, after
# Exit and a divider; 144 and 205 pixels wide at scales 2 and 3): at scale 3
# the file panel, on a screen of 4.4 inches, covers Forward from x = 693.
declare -A back=([2]="370 30" [3]="530 35") forward=([2]="515 30" [3]="660 35")
# The screen a whole number of scaled pixels wide and high: the compositor
# itself resamples a window on a 1280 x 1024 screen at scale 3.
declare -A mode=([2]=1280x1024 [3]=1278x1023)
for scale in 2 3; do
  swaymsg output HEADLESS-1 mode "${mode[$scale]}" scale "$scale" >/dev/null || fail "cannot set scale $scale"
  start_wayland_viewer "$odd"
  shot_until "shows_whole d1 d2"
  shows_whole d1 d2 || fail "scale $scale: d1 not whole at start"
  columns=$(black_columns)
  wtype -s 300 -k Down;    expect_step "Down at scale $scale" d2 d1
  wtype -s 300 -k Down;    expect_step "Down again at scale $scale" d3 d2
  wtype -s 300 -k Up;      expect_step "Up at scale $scale" d2 d3
  # shellcheck disable=SC2086 # the place is two words
  click ${back[$scale]};    expect_step "Back at scale $scale" d1 d2
  # shellcheck disable=SC2086
  click ${forward[$scale]}; expect_step "Forward at scale $scale" d2 d1
  # The buttons hovered and left again, as drawn at start.
  [ "$(black_columns)" = "$columns" ] ||
    fail "scale $scale: black columns in the toolbar at $(black_columns) after Back and Forward, $columns at start"
  kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
  for _ in $(seq 100); do [ "$(viewer_windows)" = 0 ] && break; sleep 0.1; done
done
swaymsg output HEADLESS-1 mode 1280x1024 scale 1 >/dev/null

# --- A Wayland display that cannot be reached, with an X display that can: X.
start_x
WAYLAND_DISPLAY="$E2E_TMP/no-compositor" start_viewer "$folder"
stop_viewer

# --- A compositor that answers, and no Wayland plugin for the toolkit (the
# folder of its platform plugins seen without it): X, said in one line.
plugins="$(qtpaths6 --query QT_INSTALL_PLUGINS)/platforms"
without="$E2E_TMP/platforms"; mkdir -p "$without"
cp "$plugins/libqxcb.so" "$without/"
namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --map-root-user --mount)
(cd "$folder" && exec "${namespace[@]}" sh -c 'mount --bind "$1" "$2" && exec "$3"' sh "$without" "$plugins" \
  "$E2E_BUILD/zorvant") >"$E2E_TMP/viewer.log" 2>&1 &
VIEWER_PID=$!
E2E_PIDS+=("$VIEWER_PID")
wait_for 30 viewer_window || fail "without the Wayland plugin: no window on X"
said=$(cat "$E2E_TMP/viewer.log")
[ "$said" = "zorvant: no Qt Wayland plugin (platforms/libqwayland-*.so, package qt6-wayland): running on the X display $DISPLAY through XWayland" ] ||
  fail "without the Wayland plugin the viewer said: $said"
echo "PASS"
