#!/usr/bin/env bash
# Starts the desktop program on a virtual screen with a window manager, as a user would
# meet it the first time: settings and runner written, a maximised window titled "Tulvar"
# with the page drawn in it, and the program ending with status 0 when the window closes.
#
#   smoke_test.sh TULVAR_BINARY ARTIFACT_DIR
#
# Leaves the screenshot in ARTIFACT_DIR/desktop-smoke.png. Prints (without judging them)
# the time to the window and to the drawn page, and the peak memory of each process.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  if [ $# -ne 2 ]; then
    echo "usage: $0 TULVAR_BINARY ARTIFACT_DIR" >&2
    exit 2
  fi
  for tool in xvfb-run openbox xdotool xprop import identify convert; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (make deps)" >&2; exit 1; }
  done
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --inside "$@"
fi
shift
bin=$(realpath "$1")
artifacts=$2
mkdir -p "$artifacts"

work=$(mktemp -d /tmp/tulvar-smoke-XXXXXX)
home=$work/home
mkdir -p "$home"
pid=""
wm=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/tulvar.log" ]; then
    echo "--- the program's standard error:" >&2
    cat "$work/tulvar.log" >&2
  fi
  exit 1
}

now_ms() { date +%s%3N; }

# Waits, polling every 0.1 s for at most $1 seconds, until the command after it succeeds.
await() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
await 30 wm_ready || fail "openbox did not start"

window=""
find_window() {
  window=$(xdotool search --onlyvisible --name '^Tulvar$' 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
maximised() {
  local state
  state=$(xprop -id "$window" _NET_WM_STATE 2>/dev/null)
  [[ "$state" == *_NET_WM_STATE_MAXIMIZED_VERT* && "$state" == *_NET_WM_STATE_MAXIMIZED_HORZ* ]]
}
# The web view starts as one flat colour; the page is drawn once the top of the window (its
# header) holds text and shading. Only that strip is read, so a probe stays quick.
drawn() {
  local colours
  colours=$(import -silent -window "$window" -crop 1024x80+0+0 miff:- 2>/dev/null | identify -format "%k" - 2>/dev/null)
  [ "${colours:-0}" -gt 16 ]
}

# Settings that cannot be loaded end the program with status 1 before any window opens.
touch "$work/not-a-folder"
status=0
env HOME="$home" XDG_CONFIG_HOME="$work/not-a-folder" timeout 60 "$bin" 2>"$work/tulvar.log" || status=$?
[ "$status" -eq 1 ] || fail "with unreadable settings the program ended with status $status, not 1"
[ -s "$work/tulvar.log" ] || fail "with unreadable settings the program logged nothing"
! find_window || fail "with unreadable settings a window was shown"
[ ! -e "$home/.tulvar" ] || fail "with unreadable settings the runner script was still written"

started=$(now_ms)
# XDG_CACHE_HOME stays unset on purpose: Mesa then keeps its shader cache under the
# account's own home, and a cold cache makes the software renderer take many seconds more.
(cd "$work" && exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  "$bin" 2>"$work/tulvar.log") &
pid=$!

await 60 find_window || fail "no window titled \"Tulvar\" appeared"
window_ms=$(($(now_ms) - started))

config="$home/.config/MervaleTulvar/config.json"
runner="$home/.tulvar/python/py_running.py"
[ -s "$config" ] || fail "no settings file at $config"
[ -s "$runner" ] || fail "no runner script at $runner"
[ "$(stat -c %a "$runner")" = 755 ] || fail "the runner script is $(stat -c %a "$runner"), not 755"

await 120 drawn || fail "the page was never drawn (the window stayed blank)"
drawn_ms=$(($(now_ms) - started))

await 30 maximised || fail "the window was not maximised: $(xprop -id "$window" _NET_WM_STATE)"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
[[ "$hints" == *"minimum size: 1024 by 640"* ]] || fail "the window's minimum size is not 1024 by 640: $hints"
[ "$(xprop -id "$window" WM_NAME)" = 'WM_NAME(STRING) = "Tulvar"' ] || fail "unexpected title: $(xprop -id "$window" WM_NAME)"

import -window root "$artifacts/desktop-smoke.png"
std=$(convert "$artifacts/desktop-smoke.png" -format "%[fx:standard_deviation]" info:)
awk -v s="$std" 'BEGIN { exit !(s > 0.01) }' || fail "the screenshot is blank (standard deviation $std)"

# Peak resident memory (VmHWM) of the program and of each WebKit process it started.
peak() { awk '/^VmHWM/ { printf "%.1f MB", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }
memory="backend $(peak "$pid")"
for child in $(pgrep -P "$pid" || true); do
  memory="$memory, $(cat "/proc/$child/comm" 2>/dev/null) $(peak "$child")"
done

xdotool windowactivate --sync "$window" key alt+F4
ended() { ! kill -0 "$pid" 2>/dev/null; }
await 30 ended || fail "the program did not end after its window was closed"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"

echo "window after ${window_ms} ms, page drawn after ${drawn_ms} ms (polled every 0.1 s)"
echo "peak memory: $memory"
echo "PASS: window shown, page drawn, maximised, closed with status 0; screenshot in $artifacts/desktop-smoke.png"
