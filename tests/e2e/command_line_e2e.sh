#!/usr/bin/env bash
# `zorvant FOLDER` starts in that folder; `zorvant FILE` starts in its folder with
# the file shown and Back and Forward going on from it; a hidden file named is
# shown with no row selected, so Forward shows the first row.
source "$(dirname "$0")/lib.sh"
start_x
pics="$E2E_TMP/pics"; elsewhere="$E2E_TMP/elsewhere"
mkdir -p "$pics/other" "$elsewhere"
convert -size 200x150 xc:'rgb(255,0,0)' BMP3:"$pics/a.bmp"
convert -size 200x150 xc:'rgb(0,255,0)' BMP3:"$pics/b.bmp"
convert -size 200x150 xc:'rgb(0,0,255)' BMP3:"$pics/c.bmp"
convert -size 200x150 xc:'rgb(0,255,255)' BMP3:"$pics/.hidden.bmp"
convert -size 200x150 xc:'rgb(255,255,0)' BMP3:"$pics/other/x.bmp"
convert -size 200x150 xc:'rgb(255,0,255)' BMP3:"$pics/other/y.bmp"
convert -size 200x150 xc:'rgb(255,128,0)' BMP3:"$elsewhere/z.bmp"

BACK="175 20"; FORWARD="240 20"

# A folder named from somewhere else.
start_viewer "$elsewhere" "$pics/other"
expect_colour "zorvant FOLDER" 255 255 0
xdotool mousemove $FORWARD click 1;  expect_colour "Forward in the folder named" 255 0 255
stop_viewer

# A file named by a relative path.
start_viewer "$E2E_TMP" pics/b.bmp
expect_colour "zorvant FILE" 0 255 0
xdotool mousemove $FORWARD click 1;  expect_colour "Forward from the file named" 0 0 255
xdotool mousemove $BACK click 1;     expect_colour "Back" 0 255 0
xdotool mousemove $BACK click 1;     expect_colour "Back again" 255 0 0
stop_viewer

# A picture the list does not show.
start_viewer "$elsewhere" "$pics/.hidden.bmp"
expect_colour "a hidden file named" 0 255 255
xdotool mousemove $FORWARD click 1;  expect_colour "Forward with no row selected" 255 0 0
echo "PASS"
