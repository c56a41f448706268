#!/usr/bin/env bash
# On desktops of 96, 120 and 192 dots per inch (Xft.dpi), and with the toolkit
# asked to scale by 2, a picture is drawn one picture pixel to one screen pixel
# and the window still covers the screen exactly; the toolbar keeps its designed
# height up to 120 and is twice as high at 192, with every caption whole.
source "$(dirname "$0")/lib.sh"
folder="$E2E_TMP/pics"; mkdir -p "$folder"
# A 64 x 64 checkerboard of single pixels of two colours found nowhere else: doubled, it would show
# 2 x 2 blocks and four times as many pixels of each colour.
convert -size 64x64 pattern:gray50 +level-colors 'rgb(201,7,255),rgb(7,201,255)' "BMP3:$folder/checker.bmp"
# More files after it, so that the file list has a scroll bar.
for i in 1 2 3 4 5; do convert -size 10x10 xc:"rgb(255,0,$((i * 40)))" "BMP3:$folder/z$i.bmp"; done

# The toolbar strip's height (down its left edge, to its black bottom border),
# and every caption whole: a caption cut by its button reaches the button's
# last row, two above that border; a whole one leaves at least two rows clear.
check_toolbar() {
  local what=$1 strip=$2 n=$3 border=0 y
  for y in $(seq 20 200); do
    [ "$(pixel 2 "$y")" = "0 0 0" ] && { border=$y; break; }
  done
  # The border is n pixels thick, on the black of the viewing area.
  [ "$((border + n))" = "$strip" ] || fail "$what: the toolbar strip is $((border + n)) pixels high, not $strip"
  # The box of the black pixels inside the strip's borders, as WxH+X+Y.
  local box; box=$(convert "$E2E_TMP/shot.png" -crop "597x$((border - 3))+3+3" +repage -fill white +opaque black \
    -format '%@' info:)
  local h=${box#*x}; h=${h%%+*}
  local last=$((3 + ${box##*+} + h - 1))
  [ "$last" -le $((border - 4)) ] || fail "$what: a caption reaches row $last, the buttons' last row is $((border - 2))"
}

# The height of the tip shown when the pointer rests on the toolbar at x = $2
# (Forward at 96 and 120, Back at 192: buttons with a hint), in TIP.
measure_tip() {
  xdotool mousemove "$2" 20 sleep 0.2 mousemove "$(($2 + 2))" 22
  TIP=0
  for _ in $(seq 20); do
    sleep 0.25
    shot
    TIP=$(convert "$E2E_TMP/shot.png" -fill black +opaque 'rgb(255,255,220)' -fill white -opaque 'rgb(255,255,220)' \
      -trim -format '%h' info: 2>/dev/null)
    [ "$TIP" -gt 1 ] && break
  done
  [ "$TIP" -gt 1 ] || fail "$1: no tip showed on the toolbar"
  xdotool mousemove 600 600
}

check_density() {
  local what=$1 strip=$2 n=$3 tip_x=$4
  start_viewer "$folder"
  read -r w h < <(xdotool getwindowgeometry "$WINDOW" | awk '/Geometry/ {split($2, a, "x"); print a[1], a[2]}')
  [ "$w" = 1280 ] && [ "$h" = 1024 ] || fail "$what: window is ${w}x${h}, not the whole screen"
  local red blue
  red=$(screen_count 201 7 255); blue=$(screen_count 7 201 255)
  [ "$red" = 2048 ] && [ "$blue" = 2048 ] || fail "$what: $red and $blue pixels of the two colours, not 2048 each"
  # Neighbours differ: no pixel was drawn twice.
  shot
  cp "$E2E_TMP/shot.png" "$E2E_TMP/start.png"
  local geo; geo=$(convert "$E2E_TMP/shot.png" -fill black +opaque 'rgb(201,7,255)' -trim -format '%w %h %X %Y' info:)
  read -r tw th tx ty <<<"$geo"
  [ "$tw" -le 64 ] && [ "$th" -le 64 ] || fail "$what: the picture spans ${tw}x${th} screen pixels"
  local neighbours; neighbours=$(screen_pixel "${tx#+}" "${ty#+}" "$((${tx#+} + 1))" "${ty#+}" | sort -u | wc -l)
  [ "$neighbours" = 2 ] || fail "$what: two neighbouring pixels of the picture have one colour"
  check_toolbar "$what" "$strip" "$n"
  measure_tip "$what" "$tip_x"
  stop_viewer
}

# A fresh server at the density $1, a property of the server that it keeps
# while it runs.
start_x_at() {
  start_x
  xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$1" || fail "cannot set Xft.dpi"
}

for dpi in 96 120 192; do
  start_x_at "$dpi"
  strip=48 n=1 tip_x=300; [ "$dpi" = 192 ] && strip=96 n=2 tip_x=380
  check_density "Xft.dpi $dpi" "$strip" "$n" "$tip_x"
  [ "$dpi" = 96 ] && tip96=$TIP
  [ "$dpi" = 192 ] && cp "$E2E_TMP/start.png" "$E2E_TMP/start192.png"
done
# Tips grow with the density, whichever way the desktop states it.
[ "$((TIP * 10))" -ge "$((tip96 * 16))" ] || fail "the tip is $TIP pixels high at 192 dots per inch, $tip96 at 96"
start_x_at 96
export QT_SCALE_FACTOR=2
check_density "QT_SCALE_FACTOR=2" 96 2 380
unset QT_SCALE_FACTOR
[ "$((TIP * 10))" -ge "$((tip96 * 16))" ] || fail "the tip is $TIP pixels high at QT_SCALE_FACTOR=2, $tip96 without"
# The same density stated the other way draws the same window, the toolkit's
# scroll bars included; only the arrows on them, which Qt sizes by the fonts'
# resolution alone, are drawn smaller (about 160 pixels).
differ=$(compare -metric AE "$E2E_TMP/start.png" "$E2E_TMP/start192.png" null: 2>&1)
[ "$differ" -le 300 ] || fail "$differ pixels differ between QT_SCALE_FACTOR=2 and Xft.dpi 192"
echo "PASS"
