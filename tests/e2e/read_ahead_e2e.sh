#!/usr/bin/env bash
# Steps with the neighbour decoded ahead: a neighbour replaced after it was read
# ahead shows its new content; Up reads ahead upwards; a held key ends on the
# picture selected last, which is drawn as soon as the list stops, the key
# still down.
source "$(dirname "$0")/lib.sh"
start_x
folder="$E2E_TMP/pics"; mkdir -p "$folder"
jpeg() { convert -size 900x700 xc:"$2" -quality 95 "$1"; }
# The colour a JPEG decodes to ("R G B"), which rounding may move off the one asked for.
decoded() { convert "$1" -format "%[fx:int(255*p{5,5}.r)] %[fx:int(255*p{5,5}.g)] %[fx:int(255*p{5,5}.b)]" info:; }
jpeg "$folder/a.jpg" 'rgb(255,0,0)'
jpeg "$folder/b.jpg" 'rgb(0,255,0)'
jpeg "$folder/c.jpg" 'rgb(0,0,255)'
for n in d e f g h i j k l m n o; do jpeg "$folder/$n.jpg" 'rgb(128,128,128)'; done
jpeg "$folder/p.jpg" 'rgb(255,0,255)'
jpeg "$E2E_TMP/yellow.jpg" 'rgb(255,255,0)'
red=$(decoded "$folder/a.jpg"); blue=$(decoded "$folder/c.jpg")
yellow=$(decoded "$E2E_TMP/yellow.jpg"); magenta=$(decoded "$folder/p.jpg")
start_viewer "$folder"

shows() { # what "R G B" [seconds to wait at most]
  # shellcheck disable=SC2086
  expect_colour "$1" $2 300000 "${3:-60}"
}

# Each step waits until the viewer is at rest, its neighbour read ahead.
shows "at start" "$red"
mv "$E2E_TMP/yellow.jpg" "$folder/b.jpg"
xdotool key Down;  shows "Down to the replaced neighbour" "$yellow"
xdotool key Down;  shows "Down" "$blue"
xdotool key Up;    shows "Up" "$yellow"
xdotool key Up;    shows "Up again" "$red"
# Held down: the last of the pictures, well within a few decodes.
xdotool key --delay 33 Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down
shows "held Down" "$magenta"
# Held down for real (the X server's own repeat) up to the first picture: once
# the selection stops there it is drawn, the key still down.
down=$(now_us)
xdotool keydown Up
# shellcheck disable=SC2086
if ! wait_for 10 shows_colour $red 300000; then
  xdotool keyup Up
  fail "the first picture was not drawn while Up was held at the top of the list"
fi
seen=$SEEN_BY
xdotool keyup Up
# The X server's repeat: the list reaches its top after the delay and 15 repeats.
read -r delay rate < <(xset q | sed -n 's/.*auto repeat delay: *\([0-9]*\) *repeat rate: *\([0-9]*\).*/\1 \2/p')
echo "held Up: the first picture on screen $(secs $((seen - down))) s after the key went down," \
  "the top reached after about $((delay + 15 * 1000 / rate)) ms (delay $delay ms, rate $rate/s)"
kill -0 "$VIEWER_PID" || fail "the viewer ended"
echo "PASS"
