#!/usr/bin/env bash
# Hostile files of a few bytes, each the first picture of its folder: the viewer
# settles within 10 s, keeps running and never takes more than 1.5 GB.
source "$(dirname "$0")/lib.sh"
start_x

le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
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
      local i fmt=""
      for ((i = 0; i < 5000; i++)); do
        fmt+='\x07\x00\x00\x00\x15\x04'
        fmt+=$(le16 $((10 + i % 100)))$(le16 $((10 + i * 7 % 1900)))$(le16 $((5 + i % 100)))$(le16 $((5 + i * 7 % 1900)))
      done
      printf "$fmt"
      printf '\x07\x00\x00\x00\x1b\x04\xc6\x07\xc6\x07\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00'; } > "$d/a.wmf" ;;
  esac
  echo "$d"
}

# Half-seconds the viewer has to settle: 10 s, more for a sanitizer build,
# which runs several times slower.
settle_steps=20
grep -q '^ZORVANT_SANITIZE:BOOL=ON' "$E2E_BUILD/CMakeCache.txt" 2>/dev/null && settle_steps=240

# Processor time of the viewer so far, in ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$VIEWER_PID/stat" 2>/dev/null; }

for name in gray-65500 scans bmp-16384 clip-flood; do
  folder=$(make_files "$name")
  [ "$(stat -c %s "$folder"/a.*)" -lt 300000 ] || fail "$name: the fixture is not small"
  start_viewer "$folder"
  # Settled: no processor time used for half a second.
  settled=""; last=$(cpu_ticks)
  for _ in $(seq "$settle_steps"); do
    sleep 0.5
    kill -0 "$VIEWER_PID" 2>/dev/null || fail "$name: the viewer ended"
    now=$(cpu_ticks)
    [ "$now" = "$last" ] && { settled=1; break; }
    last=$now
  done
  [ -n "$settled" ] || fail "$name: still busy after $((settle_steps / 2)) s"
  peak_kb=$(awk '/^VmHWM/ {print $2}' "/proc/$VIEWER_PID/status")
  [ "$peak_kb" -lt 1572864 ] || fail "$name: took $peak_kb KB"
  echo "$name: settled, peak $((peak_kb / 1024)) MB"
  kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
done
echo "PASS"
