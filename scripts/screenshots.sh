#!/usr/bin/env bash
# Takes the README's screenshots of the real window under Xvfb and writes them to docs/:
#   popup-menu.png      the Settings popup with its icons and an open submenu with its check mark
#   language-menu.png   the language menu under the "# Lng" button
#   window-german.png   the window in German
#   window-arabic.png   the window in Arabic
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build; needs xvfb, xdotool, imagemagick)
set -euo pipefail

build=${1:-build}
program="$build/app/korvelin"
out=docs
[ -x "$program" ] || { echo "screenshots: $program not built" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d)
# Xvfb picks a free display itself and writes its number to the pipe's file.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
number=""
read -r -t 10 number <"$work/display" || true
[ -n "$number" ] || { echo "screenshots: Xvfb reported no display within 10 s" >&2; exit 1; }
export DISPLAY=":$number"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Starts the program with a fresh settings file whose language is $1; sets X Y W H of the window.
start() {
  [ -n "$app_pid" ] && { kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; }
  rm -rf "$work/config"
  mkdir -p "$work/config/Korvelin"
  printf '[Program]\nlng=%s\n' "$1" >"$work/config/Korvelin/Korvelin.ini"
  XDG_CONFIG_HOME="$work/config" TMPDIR="$work" "$program" >"$work/app.log" 2>&1 &
  app_pid=$!
  local window
  window=$(timeout 10 xdotool search --sync --onlyvisible --name "Korvelin 1.33" | head -1)
  [ -n "$window" ] || { echo "screenshots: no Korvelin window within 10 s" >&2; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$window")"
  X=$X; Y=$Y; W=$WIDTH; H=$HEIGHT
  sleep 0.5
}

# Saves the screen from the window's left edge, `extra` pixels wider than the window.
shot() {
  local name=$1 extra=${2:-0}
  local width=$((W + extra))
  [ $((X + width)) -le 1024 ] || width=$((1024 - X))
  import -window root -crop "${width}x${H}+${X}+${Y}" +repage "$out/$name"
  echo "screenshots: $out/$name"
}

start 1
xdotool mousemove $((X + 20)) $((Y + 10)) click 1
sleep 0.4
xdotool mousemove $((X + 60)) $((Y + 30))
sleep 0.2
xdotool mousemove $((X + 64)) $((Y + 31))
sleep 0.8
shot popup-menu.png 0

start 1
xdotool mousemove $((X + W - 20)) $((Y + 10)) click 1
sleep 0.8
shot language-menu.png 260

start 0
shot window-german.png

start 7
shot window-arabic.png
