#!/usr/bin/env bash
# Exit while a large bitmap is read ahead, lowered, on a processor that two
# busy loops keep busy: the read-ahead gets next to no processor, and the
# program must end without waiting for it.
source "$(dirname "$0")/lib.sh"
start_x
folder="$E2E_TMP/pics"; mkdir -p "$folder"
convert -size 64x64 xc:'rgb(255,0,0)' -quality 95 "$folder/a.jpg"
# 6000 x 4000 at 24 bits: 72 MB of pixels, written as a header and zeros.
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
{
  printf 'BM'; le32 72000054; le32 0; le32 54
  le32 40; le32 6000; le32 4000; printf '\x01\x00\x18\x00'; le32 0; le32 72000000; le32 2835; le32 2835; le32 0; le32 0
} >"$folder/b.bmp"
truncate -s 72000054 "$folder/b.bmp"
# A bitmap modified this very moment is not read ahead.
touch -d '1 hour ago' "$folder/b.bmp"

for _ in 1 2; do
  taskset -c 0 bash -c 'while :; do :; done' &
  E2E_PIDS+=($!)
done
VIEWER_PREFIX=(taskset -c 0)
open_viewer "$folder"
red=$(convert "$folder/a.jpg" -format "%[fx:int(255*p{5,5}.r)] %[fx:int(255*p{5,5}.g)] %[fx:int(255*p{5,5}.b)]" info:)
# shellcheck disable=SC2086
wait_for 60 shows_colour $red 2000 || fail "the first picture was not drawn"

# A thread of the viewer in the batch scheduling class (policy 3): the read-ahead.
reading_ahead() {
  local f line
  local -a field
  for f in /proc/"$VIEWER_PID"/task/*/stat; do
    read -r line 2>/dev/null <"$f" || continue
    read -ra field <<<"${line##*) }" # from the state on: the policy is the 38th
    [ "${field[38]}" = 3 ] && return 0
  done
  kill -0 "$VIEWER_PID" 2>/dev/null || return 2
  return 1
}
wait_for 60 reading_ahead || fail "the neighbour was not read ahead"

xdotool mousemove 30 20
clicked=$(now_us)
xdotool click 1
expect_exit "Exit while a bitmap is read ahead beside two busy loops" "$clicked"
((SEEN_BY - clicked <= 2000000 * E2E_SLOWDOWN)) || fail "the program took $(secs $((SEEN_BY - clicked))) s to end"
echo "PASS"
