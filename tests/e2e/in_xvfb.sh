# The shared part of the end-to-end scripts, sourced with `scenario` set: a
# private X server, a polling wait, the program under test and its exit.
# Every wait is for a condition, with a deadline long enough for a loaded
# machine. The sourcing script may set wait_tenths (how long a wait lasts, in
# tenths of a second; 300 unless set) and define stop_more, which the cleanup calls
# after the program is stopped and before the X server is, and failure_context,
# which a failure calls to say more.
tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""
: "${wait_tenths:=300}"

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  command -v stop_more >/dev/null 2>&1 && stop_more
  stop_xvfb
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP # so that the cleanup runs then too

fail() {
  echo "FAIL ($scenario): $*"
  if [ -n "$xvfb_pid" ]; then
    kill -0 "$xvfb_pid" 2>/dev/null || echo "the X server on $DISPLAY has ended"
    [ -s "$tmp/xvfb.log" ] && { echo "the X server's log:"; cat "$tmp/xvfb.log"; }
  fi
  [ -s "$tmp/stderr" ] && { echo "stderr of the program:"; cat "$tmp/stderr"; }
  command -v failure_context >/dev/null 2>&1 && failure_context
  exit 1
}

# Runs the rest of the arguments every 0.1 s until they succeed; after
# wait_tenths tries fails, saying $1.
wait_until() {
  what=$1
  shift
  i=0
  until "$@"; do
    i=$((i + 1))
    [ $i -gt "$wait_tenths" ] && fail "$what"
    sleep 0.1
  done
}

# An X server of our own on a display number of our own. The number is drawn
# at random above the low ones that servers choosing the lowest free number
# take and free again at once, and named to the server, which holds the
# display's lock file for as long as it runs: the server that answers is ours
# once the lock file names it. A server that ends (its display taken), or whose
# lock file does not name it, is replaced by another.
# A busy machine may take a while to answer. The server does not reset when its
# last client leaves (-noreset): a client that connects during a reset, as the
# program under test may just after the check that the server answers, is
# dropped ("cannot open display"). Keys do not repeat (-r): on a busy machine
# xdotool may hold a key past the repeat delay, and a repeated G would switch
# the glow back.
start_xvfb() {
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "SKIP: Xvfb is not installed (Debian package xvfb)"
    exit 77
  fi
  for attempt in 1 2 3 4 5 6 7 8; do
    number=$((200 + $(od -An -N2 -tu2 /dev/urandom) % 3800))
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -noreset -r >"$tmp/xvfb.log" 2>&1 &
    xvfb_pid=$!
    DISPLAY=:$number
    export DISPLAY
    tries=0
    while kill -0 "$xvfb_pid" 2>/dev/null && [ $tries -lt "$wait_tenths" ]; do
      xvfb_owns_display "$number" && xwininfo -root >/dev/null 2>&1 && xvfb_owns_display "$number" && return
      tries=$((tries + 1))
      sleep 0.1
    done
    stop_xvfb
  done
  fail "no Xvfb answered on a display of its own: $(cat "$tmp/xvfb.log")"
}
# The display's lock file names our server.
xvfb_owns_display() {
  [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$1-lock")" = "$xvfb_pid" ]
}
# Waits for the server to be gone, so that its display is free for the next.
stop_xvfb() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
}

# Sets wid to the window named $1 from the server's window tree (which also
# holds the names that xdotool cannot read, UTF8_STRING ones as SDL's message
# boxes set).
window_in_tree() {
  wid=$(xwininfo -root -tree | grep -F "\"$1\"" | head -n 1 | awk '{print $1}')
  [ -n "$wid" ]
}
find_window_in_tree() {
  wait_until "no window titled '$1'" window_in_tree "$1"
}

# The window wid has the viewer's client area of 800 by 600.
expect_client_area() {
  geometry=$(xwininfo -id "$wid")
  echo "$geometry" | grep -q "Width: 800$" || fail "client width: $geometry"
  echo "$geometry" | grep -q "Height: 600$" || fail "client height: $geometry"
}

# Starts a program in the directory $1 with its stderr kept, and sets app_pid.
start_in() {
  dir=$1
  shift
  (cd "$dir" && exec "$@" 2>"$tmp/stderr") &
  app_pid=$!
}

app_ended() {
  ! kill -0 "$app_pid" 2>/dev/null
}

# Waits for the program to end and checks its exit status.
expect_exit() {
  wait_until "still running after $((wait_tenths / 10)) s" app_ended
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}

# A window can take the focus, and is drawn into, once it is mapped.
viewable() {
  xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"
}
wait_viewable() {
  wait_until "window $1 is not shown" viewable "$1"
}

focus() {
  wait_viewable "$1"
  timeout $((wait_tenths / 10)) xdotool windowfocus --sync "$1" || fail "cannot focus window $1"
}

# The window's picture as a hash and a count of its pixels that are not black.
picture() {
  "$WINDOW_PIXEL" "$wid"
}
# The same, from a frame presented after the call: two draws into the window,
# so that at least one whole frame came after the moment of asking.
next_picture() {
  "$WINDOW_PIXEL" "$wid" -n 2 "$@"
}

# Waits until the window shows something and two looks agree that are 0.3 s
# and two new draws apart (the first composite leaves a filter that changes the
# next frame; on a busy machine 0.3 s need not hold a frame), writes the picture
# to the file $1 if given, and leaves its hash and count in $now.
settled_picture() {
  i=0
  last=""
  while :; do
    now=$(next_picture ${1:+-o "$1"}) || fail "cannot read the window"
    [ "$now" = "$last" ] && [ "${now#* }" != 0 ] && return
    last=$now
    i=$((i + 1))
    [ $i -gt "$wait_tenths" ] && fail "the picture does not settle"
    sleep 0.3
  done
}
picture_is_not() {
  [ "$(picture)" != "$1" ]
}

# Frames take their time: this waits for them.
expect_picture_change() {
  wait_until "$2 did not change the picture" picture_is_not "$1"
}

# G, then a drag with the left button, in the focused window wid: each must
# change the settled picture.
glow_key_and_drag() {
  settled_picture
  xdotool key g
  expect_picture_change "$now" "G (the glow off)"
  settled_picture
  before=$now
  xdotool mousemove --window "$wid" 400 300 mousedown 1 mousemove --window "$wid" 450 330 mouseup 1
  expect_picture_change "$before" "a drag"
}
