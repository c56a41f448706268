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

shows() { # what "R G B" [tenths of a second to wait at most]
  local n=0
  for _ in $(seq "${3:-20}"); do
    sleep 0.1; shot
    # shellcheck disable=SC2086
    n=$(count_colour $2)
    [ "$n" -ge 300000 ] && return 0
  done
  fail "$1: expected the picture in rgb($2), found $n such pixels"
}

shows "at start" "$red"
sleep 1 # b.jpg is read ahead meanwhile
mv "$E2E_TMP/yellow.jpg" "$folder/b.jpg"
xdotool key Down;  shows "Down to the replaced neighbour" "$yellow"
sleep 1
xdotool key Down;  shows "Down" "$blue"
sleep 1
xdotool key Up;    shows "Up" "$yellow"
sleep 1
xdotool key Up;    shows "Up again" "$red"
# Held down: the last of the pictures, well within a few decodes.
xdotool key --delay 33 Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down
shows "held Down" "$magenta" 30
# Held down for real (the X server's own repeat) up to the first picture: once
# the selection stops there it is drawn, the key still down.
ms() { echo $(($(date +%s%N) / 1000000)); }
down=$(ms); seen=""
xdotool keydown Up
for _ in $(seq 100); do
  sleep 0.1; taken=$(ms); shot
  # shellcheck disable=SC2086
  [ "$(count_colour $red)" -ge 300000 ] && { seen=$taken; break; }
done
xdotool keyup Up
[ -n "$seen" ] || fail "the first picture was not drawn while Up was held at the top of the list"
# The X server's repeat: the list reaches its top after the delay and 15 repeats.
read -r delay rate < <(xset q | sed -n 's/.*auto repeat delay: *\([0-9]*\) *repeat rate: *\([0-9]*\).*/\1 \2/p')
echo "held Up: the first picture seen in a screenshot taken $((seen - down)) ms after the key went down," \
  "the top reached after about $((delay + 15 * 1000 / rate)) ms (delay $delay ms, rate $rate/s)"
kill -0 "$VIEWER_PID" || fail "the viewer ended"
echo "PASS"
