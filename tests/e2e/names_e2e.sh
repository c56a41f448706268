#!/usr/bin/env bash
# Names from another system's character set (not UTF-8): a picture reached by the
# keys and by Back and Forward, and a start folder so named, open like any other.
source "$(dirname "$0")/lib.sh"
start_x
folder="$E2E_TMP/pics"; mkdir -p "$folder"
convert -size 200x150 xc:'rgb(255,0,0)' BMP3:"$folder/a.bmp"
convert -size 200x150 xc:'rgb(0,255,0)' BMP3:"$folder/green.bmp"
mv "$folder/green.bmp" "$folder/caf"$'\xe9'".bmp"
deja="$E2E_TMP/d"$'\xe9'"j"$'\xe0'; mkdir -p "$deja"
convert -size 200x150 xc:'rgb(0,0,255)' BMP3:"$deja/blue.bmp"
mv "$deja/blue.bmp" "$deja/"$'\xe9'"t"$'\xe9'".bmp"

shows() { # what R G B
  expect_colour "$@"
  local windows; windows=$(xdotool search --onlyvisible --name '^ZorvantDesign$' 2>/dev/null | wc -l)
  [ "$windows" -le 1 ] || fail "$1: a message box is open"
}
BACK="175 20"; FORWARD="240 20"

start_viewer "$folder"
shows "at start" 255 0 0
xdotool key Down;                   shows "Down onto caf\\xe9.bmp" 0 255 0
xdotool mousemove $BACK click 1;    shows "Back" 255 0 0
xdotool mousemove $FORWARD click 1; shows "Forward onto caf\\xe9.bmp" 0 255 0
stop_viewer

start_viewer "$deja"
shows "at start in d\\xe9j\\xe0" 0 0 255
echo "PASS"
