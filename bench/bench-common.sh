# Shared by bench/first-picture and bench/stepping: packages, the build, the
# virtual X server and the test pictures. Sourced, not run.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
data=${BENCH_DATA:-/tmp/zorvant-bench}

ensure_packages() {
  local missing=() pkg
  for pkg in feh nsxiv xvfb xdotool imagemagick libjpeg-turbo-progs libxtst-dev x11-utils; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing ${missing[*]}" >&2
  $sudo apt-get install -y "${missing[@]}" >/dev/null || { $sudo apt-get update >/dev/null && $sudo apt-get install -y "${missing[@]}" >/dev/null; }
}

build_viewer() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVANT_BENCH=ON >/dev/null
  cmake --build "$build" --target zorvant xwait qt_floor >/dev/null
  xwait=$build/xwait
  zorvant=$build/zorvant
}

# A virtual screen like a common desktop, without a window manager. The server
# picks and locks a free display number itself, so runs started at once never
# share one; it never resets, so a viewer started as the last one left is served.
start_x() {
  local numfile
  numfile=$(mktemp)
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if [ -s "$numfile" ]; then
      export DISPLAY=":$(tr -dc 0-9 <"$numfile")"
      xdpyinfo >/dev/null 2>&1 && { rm -f "$numfile"; return; }
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numfile"
  stop_x
  echo "cannot start Xvfb" >&2
  exit 1
}

stop_x() { [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true; }

# make_jpeg OUT WIDTH HEIGHT TINT SEED: a photograph-like baseline JPEG, quality 90.
make_jpeg() {
  [ -s "$1" ] && return
  "$xwait" ppm "$2" "$3" "$4" "$5" | cjpeg -quality 90 -outfile "$1.part" && mv "$1.part" "$1"
}

# Viewers' own settings and caches stay out of the measurement.
isolated_home() {
  export HOME=$data/home XDG_CONFIG_HOME=$data/home/.config XDG_CACHE_HOME=$data/home/.cache
  export XDG_RUNTIME_DIR=$data/home/runtime
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

median() { sort -n | awk '{v[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
