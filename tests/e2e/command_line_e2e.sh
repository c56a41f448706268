#!/usr/bin/env bash
# `zorvant FOLDER` starts in that folder; `zorvant FILE` starts in its folder with
# the file shown and Back and Forward going on from it; a hidden file named is
# shown with no row selected, so Forward shows the first row. A file the desktop
# hands over under a name the viewer does not know (.jfif, .jpe, none, .dib) is
# shown as its content is; one that holds no picture, and every name that
# cannot be opened, is reported in a box that comes over the drawn window; a
# picture named in a folder that cannot be listed is shown all the same.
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
stop_viewer

named=$(realpath "$E2E_TMP")/named
mkdir -p "$named"
# Flat grey JPEGs at the highest quality come back within a step or two of their value.
convert -size 200x150 xc:'rgb(250,250,250)' -quality 100 "JPG:$named/photo.jfif"
convert -size 200x150 xc:'rgb(200,200,200)' -quality 100 "JPG:$named/photo.jpe"
convert -size 200x150 xc:'rgb(150,150,150)' -quality 100 "JPG:$named/photo"
convert -size 200x150 xc:'rgb(255,0,255)' "BMP3:$named/picture.dib"
echo "a shopping list, not a picture" >"$named/notes.txt"
mkfifo "$named/fifo.jpg"
ln -s /dev/zero "$named/b.jpg"

# Pixels within 2% of R G B in the last screenshot.
count_near() {
  convert "$E2E_TMP/shot.png" -fuzz 2% -fill black +opaque "rgb($1,$2,$3)" -fill white -opaque "rgb($1,$2,$3)" \
    -format "%[fx:int(mean*w*h+0.5)]" info:
}
# The screen shows at least 25000 pixels within 2% of R G B.
near_shown() { shot; n=$(count_near "$@"); [ "$n" -ge 25000 ]; }
boxes() { xdotool search --onlyvisible --name '^ZorvantDesign$' 2>/dev/null | wc -l; }
for named_picture in "photo.jfif 250" "photo.jpe 200" "photo 150" "picture.dib 255 0 255"; do
  set -- $named_picture
  start_viewer "$named" "$1"
  wait_for 20 near_shown "$2" "${3:-$2}" "${4:-$2}" || fail "zorvant $1: expected the picture, found $n pixels of its colour"
  [ "$(boxes)" -le 1 ] || fail "zorvant $1: a message box is open"
  stop_viewer
done

# Waits up to 10 seconds for the report box (the second window of the viewer's
# title) and prints its id.
report_box() {
  local id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name '^ZorvantDesign$' 2>/dev/null); do
      [ "$(xwininfo -id "$id" | awk '/^ *Width/ {print $2}')" -lt 1280 ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
}
# The text of the open box: its text can be selected, and a triple click on it
# selects the whole message into the primary selection.
box_text() {
  xdotool mousemove --window "$1" 100 20 click --repeat 3 --delay 50 1
  sleep 0.3
  xclip -o -selection primary 2>/dev/null
}
close_box() {
  xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool key --clearmodifiers Return
}
# Fails with $1 unless a report box comes whose text holds $2; closes it.
expect_report() {
  local box text
  box=$(report_box)
  [ -n "$box" ] || fail "$1: no report within 10 seconds"
  text=$(box_text "$box")
  echo "$text" | grep -qF "$2" || fail "$1: the report says: $text"
  close_box "$box"
}

start_viewer "$named" notes.txt
expect_report "zorvant notes.txt" "Cannot show the file $named/notes.txt: Not a JPEG, bitmap, icon or metafile picture."
stop_viewer

# A FIFO and a link to an endless device are refused without a read, and a
# missing name is reported; each box comes once the toolbar is on screen.
for name in fifo.jpg b.jpg gone.jpg; do
  start_viewer "$named" "$name"
  box=$(report_box)
  [ -n "$box" ] || fail "zorvant $name: no report within 10 seconds"
  shot
  toolbar=$(count_colour 185 202 147)
  [ "$toolbar" -ge 20000 ] || fail "zorvant $name: the box came over an undrawn window ($toolbar toolbar pixels)"
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$VIEWER_PID/status")
  [ "$rss" -lt 400000 ] || fail "zorvant $name: the viewer holds $rss kB"
  case $name in
    gone.jpg) want="Cannot open the file or folder $named/gone.jpg: No such file or directory." ;;
    *) want="Cannot open the file $named/$name: not a regular file." ;;
  esac
  text=$(box_text "$box")
  echo "$text" | grep -qF "$want" || fail "zorvant $name: the report says: $text"
  close_box "$box"
  stop_viewer
done

# A picture named in a folder that can be entered but not listed is shown,
# after the one report of the folder. Root lists any folder, so the viewer
# runs as an ordinary user for this one.
if [ "$(id -u)" = 0 ]; then
  xonly=$(realpath "$E2E_TMP")/xonly
  mkdir -p "$xonly"
  convert -size 200x150 xc:'rgb(0,128,255)' "BMP3:$xonly/inside.bmp"
  chmod 711 "$E2E_TMP" "$xonly"
  chmod 644 "$xonly/inside.bmp"
  VIEWER_PREFIX=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  start_viewer "$xonly" inside.bmp
  VIEWER_PREFIX=()
  expect_report "zorvant inside.bmp in a folder not listed" "Cannot list the folder $xonly: Permission denied."
  wait_for 20 near_shown 0 128 255 || fail "zorvant inside.bmp in a folder not listed: $n pixels of its colour"
  grep -c "^zorvant: $xonly: Permission denied$" "$E2E_TMP/viewer.log" | grep -qx 1 ||
    fail "zorvant inside.bmp in a folder not listed: not one line about the folder"
  stop_viewer
  chmod 755 "$xonly"
fi
echo "PASS"
