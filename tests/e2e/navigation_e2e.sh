#!/usr/bin/env bash
# The first picture shows at start; Down, Back and Forward step through the list
# without wrapping; the file list has the keyboard focus from the start.
source "$(dirname "$0")/lib.sh"
start_x
folder="$E2E_TMP/pics"; mkdir -p "$folder"
convert -size 200x150 xc:'rgb(255,0,0)' BMP3:"$folder/a.bmp"
convert -size 200x150 xc:'rgb(0,255,0)' BMP3:"$folder/b.bmp"
convert -size 200x150 xc:'rgb(0,0,255)' BMP3:"$folder/c.bmp"
start_viewer "$folder"

BACK="175 20"; FORWARD="240 20"

expect_colour "at start" 255 0 0
xdotool key Down;                           expect_colour "Down" 0 255 0
xdotool mousemove $BACK click 1;            expect_colour "Back" 255 0 0
xdotool mousemove $BACK click 1;            expect_colour "Back at the first" 255 0 0
xdotool mousemove $FORWARD click 1;         expect_colour "Forward" 0 255 0
xdotool mousemove $FORWARD click 1;         expect_colour "Forward again" 0 0 255
xdotool mousemove $FORWARD click 1;         expect_colour "Forward at the last" 0 0 255
echo "PASS"
