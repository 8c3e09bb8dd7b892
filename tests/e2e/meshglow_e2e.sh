#!/bin/sh
# The real program in a real X server: meshglow_e2e.sh <scenario>
# MESHGLOW, CLOSE_WINDOW, MESSAGE_BOX_PROBE, PRESENT_PROBE and WINDOW_PIXEL
# name the built programs; DATA is the directory the program runs in.
# Exit 77 skips (no Xvfb).
set -u
scenario=$1
title="Direct3D (DX9) - Tutorial Ulk : Affichage d'une mesh"
tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*"
  [ -s "$tmp/stderr" ] && { echo "stderr of the program:"; cat "$tmp/stderr"; }
  exit 1
}

# Runs the rest of the arguments every 0.1 s until they succeed; after 10 s
# fails, saying $1.
wait_until() {
  what=$1
  shift
  i=0
  until "$@"; do
    i=$((i + 1))
    [ $i -gt 100 ] && fail "$what"
    sleep 0.1
  done
}

# An X server of our own on a free display number, which it picks and writes to fd 3.
start_xvfb() {
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "SKIP: Xvfb is not installed (Debian package xvfb)"
    exit 77
  fi
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_until "Xvfb did not start" test -s "$tmp/display"
  DISPLAY=:$(head -n 1 "$tmp/display")
  export DISPLAY
}

# Starts a program in DATA with its stderr kept, and sets app_pid.
start() {
  (cd "$DATA" && exec "$@" 2>"$tmp/stderr") &
  app_pid=$!
}

# Sets wid to the window whose title matches $1, once it is mapped.
find_window() {
  wid=$(timeout 10 xdotool search --sync --onlyvisible --name "$1" | head -n 1)
  [ -n "$wid" ] || fail "no window titled '$1'"
}

# The same for a title that xdotool cannot read (a UTF8_STRING WM_NAME, as
# SDL's message boxes set it): from the server's window tree.
window_in_tree() {
  wid=$(xwininfo -root -tree | grep -F "\"$1\"" | head -n 1 | awk '{print $1}')
  [ -n "$wid" ]
}
find_window_in_tree() {
  wait_until "no window titled '$1'" window_in_tree "$1"
}

app_ended() {
  ! kill -0 "$app_pid" 2>/dev/null
}

# Waits for the program to end and checks its exit status.
expect_exit() {
  wait_until "still running after 10 s" app_ended
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}

# The window's picture as a hash and a count of its pixels that are not black.
picture() {
  "$WINDOW_PIXEL" "$wid"
}
picture_is_not() {
  [ "$(picture)" != "$1" ]
}
picture_has_something() {
  [ "$(picture | cut -d ' ' -f 2)" != 0 ]
}

# Frames take their time: these wait for them.
expect_picture_change() {
  wait_until "$2 did not change the picture" picture_is_not "$1"
}
expect_first_frame() {
  wait_until "no frame was shown" picture_has_something
}

focus() {
  timeout 5 xdotool windowfocus --sync "$1" || fail "cannot focus window $1"
}

start_meshglow() {
  start_xvfb
  start "$MESHGLOW"
  find_window "Tutorial Ulk"
  [ "$(xdotool getwindowname "$wid")" = "$title" ] || fail "title is '$(xdotool getwindowname "$wid")'"
}

case "$scenario" in
  client_area_and_escape)
    start_meshglow
    geometry=$(xwininfo -id "$wid")
    echo "$geometry" | grep -q "Width: 800$" || fail "client width: $geometry"
    echo "$geometry" | grep -q "Height: 600$" || fail "client height: $geometry"
    focus "$wid"
    xdotool key Escape
    expect_exit 0
    ;;
  alt_f4)
    start_meshglow
    focus "$wid"
    xdotool key alt+F4
    expect_exit 0
    ;;
  close_box)
    start_meshglow
    "$CLOSE_WINDOW" "$wid" || fail "close_window failed"
    expect_exit 0
    ;;
  input_keeps_running)
    start_meshglow
    focus "$wid"
    expect_first_frame
    before=$(picture)
    xdotool key g
    expect_picture_change "$before" "G (the glow off)"
    before=$(picture)
    xdotool mousemove --window "$wid" 400 300 mousedown 1 mousemove --window "$wid" 450 330 mouseup 1
    expect_picture_change "$before" "a drag"
    xdotool key Up Down G
    xdotool mousemove --window "$wid" 10 10
    sleep 0.5
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended on input"
    focus "$wid"
    xdotool key Escape
    expect_exit 0
    ;;
  no_display)
    (cd "$DATA" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$MESHGLOW" 2>"$tmp/stderr") &
    app_pid=$!
    expect_exit 5
    lines=$(wc -l <"$tmp/stderr")
    [ "$lines" -eq 1 ] || fail "$lines lines on stderr, expected one"
    grep -q "no display could be opened" "$tmp/stderr" || fail "stderr does not say that no display could be opened"
    ;;
  message_box)
    start_xvfb
    start "$MESSAGE_BOX_PROBE"
    find_window_in_tree "Message box probe"
    focus "$wid"
    xdotool key Return
    expect_exit 1 # IDOK
    ;;
  present_stretches)
    start_xvfb
    start "$PRESENT_PROBE"
    find_window "Present probe"
    sleep 0.3
    [ "$("$WINDOW_PIXEL" "$wid" 799 599)" = 336699 ] || fail "the frame is not shown"
    for size in "1000 750" "400 300"; do
      xdotool windowsize "$wid" $size
      sleep 0.3
      set -- $size
      geometry=$(xwininfo -id "$wid")
      echo "$geometry" | grep -q "Width: $1$" || fail "not resized to $size"
      pixel=$("$WINDOW_PIXEL" "$wid" $(($1 - 1)) $(($2 - 1)))
      [ "$pixel" = 336699 ] || fail "at $size the corner is $pixel: the frame is not stretched over the client area"
    done
    "$CLOSE_WINDOW" "$wid"
    expect_exit 0
    ;;
  glow_screenshot)
    # Light round the rim that only the glow gives: below the saucer's rim the
    # picture is black once G has switched the glow off.
    start_meshglow
    below_rim() { "$WINDOW_PIXEL" "$wid" 400 445; }
    wait_below_rim() { # until the pixel below the rim is (= $1) or is not (!= $1) black
      i=0
      until [ "$(below_rim)" "$1" 000000 ]; do
        i=$((i + 1))
        [ $i -gt 100 ] && fail "$2"
        sleep 0.1
      done
    }
    wait_below_rim != "no glow below the rim with the glow on"
    sleep 0.5 # a frame with the linear filtering that the first composite leaves
    glow_on=$("$WINDOW_PIXEL" "$wid")
    below_on=$(below_rim)
    focus "$wid"
    xdotool key g
    wait_below_rim = "light below the rim ($(below_rim)) with the glow off"
    glow_off=$("$WINDOW_PIXEL" "$wid")
    lit_on=${glow_on#* }
    lit_off=${glow_off#* }
    [ "$lit_on" -gt $((lit_off + 20000)) ] || fail "the glow lights $lit_on pixels against $lit_off without it"
    xdotool key g
    wait_below_rim != "G again does not bring the glow back"
    sleep 0.5
    [ "$(below_rim)" = "$below_on" ] || fail "the glow came back as $(below_rim), not $below_on"
    xdotool key Escape
    expect_exit 0
    ;;
  *)
    fail "unknown scenario"
    ;;
esac
echo "PASS ($scenario)"
