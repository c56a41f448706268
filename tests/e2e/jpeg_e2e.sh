#!/usr/bin/env bash
# A large JPEG as the folder's first file shows at start; the caption ends as "Form1".
source "$(dirname "$0")/lib.sh"
start_x
folder="$E2E_TMP/pics"; mkdir -p "$folder"
convert -size 6000x4000 xc:'rgb(250,120,0)' -quality 90 "$folder/a-large.jpg"
convert -size 50x50 xc:white BMP3:"$folder/b-small.bmp"
start_viewer "$folder"
wait_title Form1
settle "the large JPEG shown"
shot
# Larger than the viewing area: placed at its top-left corner, filling it.
read -r r g b < <(pixel 400 500)
[ "$r" -ge 240 ] && [ "$g" -ge 105 ] && [ "$g" -le 135 ] && [ "$b" -le 15 ] || fail "viewing area shows $r $g $b"
read -r r g b < <(pixel 1200 1000)
[ "$r" -ge 240 ] || fail "the picture does not reach the bottom-right corner ($r $g $b)"
echo "PASS"
