#!/usr/bin/env bash
# Takes the README's screenshots of the real window under Xvfb and writes them to docs/:
#   popup-menu.png      the Settings popup with its icons and an open submenu with its check mark
#   language-menu.png   the language menu under the "# Lng" button
#   window-german.png   the window in German
#   window-arabic.png   the window in Arabic
#   monitor-english.png the monitor with its charts on the test network (lossy6: router 2 loses
#                       half of its answers), English, the window enlarged
#   monitor-german.png  the same in German at the window's default size
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build; needs xvfb, xdotool, imagemagick;
# the monitor's pictures need root for the namespaces of scripts/netns-chain.sh)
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
  [ -n "${chain:-}" ] && scripts/netns-chain.sh down "$chain" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
number=""
read -r -t 10 number <"$work/display" || true
[ -n "$number" ] || { echo "screenshots: Xvfb reported no display within 10 s" >&2; exit 1; }
export DISPLAY=":$number"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Starts the program with a fresh settings file whose language is $1 (and more settings lines in
# $2), inside the test network's client when $chain is set; sets X Y W H of the window.
start() {
  [ -n "$app_pid" ] && { kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; }
  rm -rf "$work/config"
  mkdir -p "$work/config/Korvelin"
  printf '[Program]\nlng=%s\n[Korvelin]\n%b' "$1" "${2:-}" >"$work/config/Korvelin/Korvelin.ini"
  local run=()
  [ -n "${chain:-}" ] && run=(scripts/netns-chain.sh exec "$chain" env "DISPLAY=$DISPLAY")
  "${run[@]}" env XDG_CONFIG_HOME="$work/config" TMPDIR="$work" "$program" >"$work/app.log" 2>&1 &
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

# The monitor on the test network: router 2 loses half of its answers.
if [ "$(id -u)" -ne 0 ]; then
  echo "screenshots: the monitor's pictures need root for the test network; skipped" >&2
  exit 0
fi
chain="kvshot$$"
scripts/netns-chain.sh up "$chain" lossy6 >/dev/null
monitor() {
  local window
  window=$(xdotool search --onlyvisible --name "Korvelin 1.33" | head -1)
  xdotool windowfocus --sync "$window"
  xdotool type --delay 5 target.chain.test
  xdotool key shift+Return
  sleep 12
  # The chart below the list shows the lossy hop: a click on its row, the list's second.
  xdotool mousemove $((X + 60)) $((Y + 193)) click 1
  sleep 6
}
start 1 'm_monitor_interval=200\nm_window_width=900\nm_window_height=700\n'
monitor
shot monitor-english.png

start 0 'm_monitor_interval=200\n'
monitor
shot monitor-german.png
