#!/usr/bin/env bash
# Steps with the neighbour decoded ahead: a neighbour replaced after it was read
# ahead shows its new content; Up reads ahead upwards; a held key ends on the
# picture selected last, and a picture is decoded only once the key is let go.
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
# Held down for real (the X server's own repeat) up to the first picture: it
# waits, undecoded, until the key is let go.
xdotool keydown Up; sleep 2.5; shot
n=$(count_colour $red)
[ "$n" -lt 1000 ] || { xdotool keyup Up; fail "the first picture was drawn while Up was still held"; }
xdotool keyup Up
shows "Up let go" "$red"
kill -0 "$VIEWER_PID" || fail "the viewer ended"
echo "PASS"
