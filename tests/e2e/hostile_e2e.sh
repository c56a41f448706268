#!/usr/bin/env bash
# Hostile files of a few bytes, each the first picture of its folder: the viewer
# settles within 10 s of processor time, keeps running and never takes more
# than 1.5 GB. Processor time, not time on the clock: on a loaded machine the
# viewer waits for a processor much longer than it works.
source "$(dirname "$0")/lib.sh"
start_x

# Writes the byte written as \xNN in $1, $2 times.
bytes() { local i f=""; for ((i = 0; i < $2; i++)); do f+=$1; done; printf "$f"; }

# JPEG headers: one quantisation table, one-code Huffman tables, a frame of the
# given marker and size (hex, big-endian) with one component.
jpeg_head() {
  printf '\xff\xd8\xff\xdb\x00\x43\x00'; bytes '\x01' 64
  printf '\xff\xc4\x00\x26\x00\x01'; bytes '\x00' 16
  printf '\x10\x01'; bytes '\x00' 16
  printf "\\xff\\x$1\\x00\\x0b\\x08$2$2\\x01\\x01\\x11\\x00"
}

make_files() {
  local d="$E2E_TMP/$1"; mkdir -p "$d"
  case $1 in
  gray-65500)  # a baseline gray JPEG claiming 65500 x 65500
    { jpeg_head c0 '\xff\xdc'; printf '\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00'; bytes '\x00' 16
      printf '\xff\xd9'; } > "$d/a.jpg" ;;
  scans)  # 8192 x 8192 progressive, 20,000 scans of 10 bytes
    { jpeg_head c2 '\x20\x00'; printf '\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00'
      printf '\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x00%.0s' $(seq 20000); printf '\xff\xd9'; } > "$d/a.jpg" ;;
  bmp-16384)  # 54 bytes claiming 16384 x 16384 at 24 bits
    { printf 'BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00'
      printf '\x00\x40\x00\x00\x00\x40\x00\x00\x01\x00\x18\x00'; bytes '\x00' 24; } > "$d/a.bmp" ;;
  clip-flood)  # 5,000 ExcludeClipRect records, then a rectangle over the whole picture
    { printf '\xd7\xcd\xc6\x9a\x00\x00\x00\x00\x00\x00\xd0\x07\xd0\x07\x60\x00\x00\x00\x00\x00\x71\x57'
      printf '\x01\x00\x09\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
      perl -e 'print "\x07\0\0\0\x15\x04", pack("v4", 10 + $_ % 100, 10 + $_ * 7 % 1900, 5 + $_ % 100, 5 + $_ * 7 % 1900)
                 for 0 .. 4999'
      printf '\x07\x00\x00\x00\x1b\x04\xc6\x07\xc6\x07\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00'; } > "$d/a.wmf" ;;
  esac
  echo "$d"
}

# The processor time the viewer may take to settle, in ticks: 10 s, times the
# slowdown of a sanitizer build.
budget=$((10 * $(getconf CLK_TCK) * E2E_SLOWDOWN))
# Watched for a hang on the clock too, generously for a loaded machine.
clock_limit=120

for name in gray-65500 scans bmp-16384 clip-flood; do
  folder=$(make_files "$name")
  [ "$(stat -c %s "$folder"/a.*)" -lt 300000 ] || fail "$name: the fixture is not small"
  started=$(now_us)
  open_viewer "$folder"
  wait_idle "$clock_limit" "$VIEWER_PID"
  case $? in
  1) fail "$name: still busy after $((clock_limit * E2E_SLOWDOWN)) s on the clock, $(cpu_state "$VIEWER_PID")" ;;
  2) fail "$name: the viewer ended" ;;
  esac
  read -r ticks _ < <(cpu_state "$VIEWER_PID")
  peak_kb=$(awk '/^VmHWM/ {print $2}' "/proc/$VIEWER_PID/status")
  echo "$name: settled after $(secs $((ticks * 1000000 / $(getconf CLK_TCK)))) s of processor time," \
    "$(secs $((IDLE_AT - started))) s on the clock; peak $((peak_kb / 1024)) MB"
  ((ticks <= budget)) || fail "$name: settled only after $ticks ticks of processor time, more than $budget"
  [ "$peak_kb" -lt 1572864 ] || fail "$name: took $peak_kb KB"
  stop_viewer
done
echo "PASS"
