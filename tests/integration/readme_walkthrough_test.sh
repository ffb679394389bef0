#!/usr/bin/env bash
# The README as a newcomer follows it: its shell blocks, taken from the README
# itself, pasted in order into shells in a fresh copy of the source tree, once
# without a terminal and once in terminals of tmux's: the main job, then the
# walkthrough's board and caller, a first remote call that downloads the
# packet, MultiMail reading it and writing a reply, a second remote call that
# uploads the reply, which the board then holds; and a telnet client's first
# screen, which must start on the top row.
#
# The programs are the test build's: the copy's build/ links to them, and a
# cmake that does nothing stands first on PATH, so the main job does not
# build the tree again. MultiMail gets a home of its own (HOME), with an
# editor that writes the answer.
#
# Usage: readme_walkthrough_test.sh SOURCE_DIR HUBTOOL OSTREL VARNOK
# Exit code 0 passed, 1 failed, 77 skipped (an outside program is missing).
set -u

source_dir=$1 hubtool=$2 ostrel=$3 varnok=$4

skip() {
  echo "SKIPPED: $*"
  exit 77
}
for needed in tmux socat telnet mm rz sz zip unzip tar; do
  command -v "$needed" >/dev/null || skip "$needed is not installed (the walkthrough uses it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/readme-walkthrough.XXXXXX")
sock=$work/tmux.socket
T() { tmux -S "$sock" -f /dev/null "$@"; }
cleanup() {
  T kill-server 2>/dev/null
  rm -rf -- "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# ---------------------------------------------------------------------------
# The README's blocks
# ---------------------------------------------------------------------------

# Every ```sh block of the README, in order, as blocks/0, blocks/1, ...
mkdir -p "$work/blocks"
awk -v out="$work/blocks" '
  /^```sh$/ { inside = 1; file = out "/" count++; printf "" > file; next }
  /^```$/ { inside = 0; next }
  inside { print >> file }
' "$source_dir/README.md"
block() { cat "$work/blocks/$1"; }
# The set-up: the main job and the test command; then the walkthrough: the
# board, the first call, the second call, and the board that speaks telnet.
[[ -s $work/blocks/5 && ! -e $work/blocks/6 ]] || {
  echo "FAILED: the README has $(ls "$work/blocks" | wc -l) shell blocks, the test knows 6"
  exit 1
}
grep -q 'ostrel' "$work/blocks/0" || fail "block 0 is not the main job"
grep -q '^cmake .*ctest' "$work/blocks/1" || fail "block 1 is not the test command"
grep -q 'TCP-LISTEN' "$work/blocks/2" || fail "block 2 is not the board"
grep -q "rz -b" "$work/blocks/3" || fail "block 3 is not the first call"
grep -q "sz -b" "$work/blocks/4" || fail "block 4 is not the second call"
grep -q 'VARNOK_TELNET=on' "$work/blocks/5" || fail "block 5 is not the telnet board"
# Every listener on 127.0.0.1 only.
for listener in 2 5; do
  grep 'TCP-LISTEN' "$work/blocks/$listener" | grep -q 'bind=127.0.0.1' ||
    fail "block $listener listens on more than 127.0.0.1"
done

# The README's port, unless another program (another run of this test) has
# it: then a free one in the blocks and in the telnet command alike.
listening() { # port
  local hex
  hex=$(printf '%04X' "$1")
  grep -q "^ *[0-9]*: [0-9A-F]*:$hex [0-9A-F]*:0000 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
port=2323
while listening "$port"; do port=$((20000 + RANDOM % 40000)); done
sed -i "s/2323/$port/g" "$work/blocks/2" "$work/blocks/3" "$work/blocks/4" "$work/blocks/5"
wait_listening() {
  local i
  for ((i = 0; i < 300; i++)); do
    listening "$port" && return 0
    sleep 0.1
  done
  fail "nothing listens on port $port"
  return 1
}

# ---------------------------------------------------------------------------
# A fresh copy of the tree, with the test build's programs
# ---------------------------------------------------------------------------

fresh_copy() {
  local copy=$1
  mkdir -p "$copy"
  if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -co --exclude-standard -z | grep -zv '^build' |
      tar --null -T - -cf -) | tar -C "$copy" -xf -
  else
    (cd "$source_dir" && tar --exclude='./build*' --exclude=./demo-hub -cf - .) | tar -C "$copy" -xf -
  fi
  mkdir -p "$copy/build/tools" "$copy/build/builder" "$copy/build/door"
  ln -s "$hubtool" "$copy/build/tools/hubtool"
  ln -s "$ostrel" "$copy/build/builder/ostrel"
  ln -s "$varnok" "$copy/build/door/varnok"
}

mkdir -p "$work/shims"
printf '#!/bin/sh\n# The tree is built already.\nexit 0\n' >"$work/shims/cmake"
chmod +x "$work/shims/cmake"

# The answer Oskar writes in MultiMail's editor.
ANSWER="Thanks, the packet came through whole."
cat >"$work/shims/answer-editor" <<EOF
#!/bin/sh
printf '%s\n\n%s\n' '$ANSWER' 'Oskar, reading offline' >"\$1"
touch -d "@\$((\$(date +%s) + 10))" "\$1"
EOF
chmod +x "$work/shims/answer-editor"

# The environment every pasted command runs in: the caller's home is the
# test's, the shims first on PATH, a UTF-8 locale where there is one.
run_env=(env -u MMAIL -u VARNOK_HEADLESS -u VARNOK_REPLY_WAIT -u VARNOK_TELNET
  "HOME=$work/home" "PATH=$work/shims:$PATH" "EDITOR=$work/shims/answer-editor" "LANG=C.UTF-8")

# ---------------------------------------------------------------------------
# tmux
# ---------------------------------------------------------------------------

screen() { T capture-pane -p -t "$1" 2>/dev/null; }
# Waits up to `seconds` (60) until the pane shows `text`.
wait_for() {
  local pane=$1 text=$2 seconds=${3:-60} i
  for ((i = 0; i < seconds * 10; i++)); do
    screen "$pane" | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "the $pane window never showed: $text"
  echo "--- the $pane window:"
  screen "$pane"
  return 1
}
# True when the pane's shell waits at its prompt (its last line that holds
# anything is the prompt).
at_prompt() { screen "$1" | grep -v '^ *$' | tail -n 1 | grep -q '^\$ *$'; }
# Pastes a block into a pane's shell as a reader would, then Enter.
paste_block() {
  T load-buffer -b block "$work/blocks/$2"
  T paste-buffer -d -b block -t "$1"
  T send-keys -t "$1" Enter
}
# A shell in its own window, in `directory`.
open_shell() {
  local name=$1 directory=$2
  if ! T has-session -t walk 2>/dev/null; then
    T new-session -d -s walk -x 100 -y 30 -n "$name" -c "$directory" \
      "${run_env[@]}" PS1='$ ' bash --norc --noprofile -i
  else
    T new-window -d -t walk -n "$name" -c "$directory" \
      "${run_env[@]}" PS1='$ ' bash --norc --noprofile -i
  fi
  T set-option -t walk history-limit 5000 >/dev/null
}

# ---------------------------------------------------------------------------
# MultiMail: read the packet, answer the first letter of General, save
# ---------------------------------------------------------------------------

read_and_reply() {
  local pane=$1
  T send-keys -t "$pane" "mm" Enter
  wait_for "$pane" "Edit .mmailrc now?" 30 || return 1
  T send-keys -t "$pane" n Enter
  # The packet list: the folder above, then DEMOHUB.QWK.
  wait_for "$pane" "DEMOHUB .QWK" 30 || return 1
  T send-keys -t "$pane" End Enter
  # The conference list is a file of the packet MultiMail offers to show.
  wait_for "$pane" "View bulletins" 30 || return 1
  T send-keys -t "$pane" Right Enter
  wait_for "$pane" "Area#" 30 || return 1
  # General: below the REPLY and PERS areas.
  T send-keys -t "$pane" Home Down Down Enter
  wait_for "$pane" "in General" 30 || return 1
  T send-keys -t "$pane" Home Enter
  wait_for "$pane" "Msg#:" 30 || return 1
  T send-keys -t "$pane" R
  local i
  for ((i = 0; i < 300; i++)); do
    screen "$pane" | grep -q "Reply goes to area\|From: OSKAR BRAND" && break
    sleep 0.1
  done
  if screen "$pane" | grep -q "Reply goes to area"; then
    T send-keys -t "$pane" Home Enter
  fi
  wait_for "$pane" "From: OSKAR BRAND" 30 || return 1
  T send-keys -t "$pane" Enter
  wait_for "$pane" "Make letter private?" 30 || return 1
  # Public (the letter answered may be private); the editor writes it.
  T send-keys -t "$pane" n
  for ((i = 0; i < 300; i++)); do
    screen "$pane" | grep -q "Make letter private?" || break
    sleep 0.1
  done
  sleep 0.5
  if screen "$pane" | grep -q "Cancel this letter?"; then
    fail "MultiMail's editor wrote nothing"
    return 1
  fi
  # Back through the letters and the areas to the packets, and out: the
  # reply packet is saved.
  for ((i = 0; i < 6; i++)); do
    screen "$pane" | grep -q "Kill packet" && break
    T send-keys -t "$pane" q
    sleep 1
  done
  wait_for "$pane" "Kill packet" 30 || return 1
  T send-keys -t "$pane" q
  wait_for "$pane" "Do you really want to quit?" 30 || return 1
  T send-keys -t "$pane" Enter
  for ((i = 0; i < 300; i++)); do
    [[ -f $work/home/mmail/up/demohub.rep ]] && at_prompt "$pane" && return 0
    sleep 0.1
  done
  fail "MultiMail left no ~/mmail/up/demohub.rep: $(ls "$work/home/mmail/up" 2>&1)"
  screen "$pane"
  return 1
}

# The newest message in General is Oskar's answer.
newest_is_oskars() {
  local newest
  newest=$(cd "$1/demo-hub" && "$hubtool" show messages 1 | grep -E '^ *[0-9]+ ' | tail -n 1)
  [[ $newest =~ [0-9][0-9]:[0-9][0-9]\ Oskar\ Brand ]] ||
    fail "the newest message in General is not from Oskar: $newest"
}

# The board's message count, as hubtool shows it.
messages_posted() {
  (cd "$1/demo-hub" && "$hubtool" show system | sed -n 's/^Messages posted: *//p')
}

# ---------------------------------------------------------------------------
# Without a terminal
# ---------------------------------------------------------------------------

headless_round_trip() {
  local copy=$work/headless
  fresh_copy "$copy"
  rm -rf "$work/home" && mkdir -p "$work/home"
  if ! (cd "$copy" && "${run_env[@]}" bash -e "$work/blocks/0") </dev/null >"$work/main.out" 2>&1; then
    fail "the main job failed: $(cat "$work/main.out")"
    return 1
  fi
  grep -q "MESSAGES.DAT" "$work/main.out" || fail "the main job listed no packet: $(cat "$work/main.out")"
  grep -q "The demo hub is in $copy/demo-hub" "$work/main.out" || fail "the main job did not say where the hub is"
  # A job log's headings start their lines.
  grep -q '^Generating QWK Packet for Oskar Brand$' "$work/main.out" ||
    fail "no heading for Oskar at the start of a line: $(grep -n 'Generating' "$work/main.out")"
  if grep -q '^ .*Generating QWK Packet' "$work/main.out"; then
    fail "an indented heading: $(grep -n 'Generating' "$work/main.out")"
  fi
  local before
  before=$(messages_posted "$copy")

  # The board in the background, its console to a file.
  (cd "$copy" && exec setsid "${run_env[@]}" bash "$work/blocks/2") </dev/null >"$work/board.out" 2>&1 &
  local board=$!
  local i
  wait_listening
  (cd "$copy" && timeout 120 "${run_env[@]}" bash -e "$work/blocks/3") </dev/null >"$work/call1.out" 2>&1 ||
    fail "the first call ended with $?: $(cat "$work/call1.out")"
  [[ -s $work/home/mmail/down/DEMOHUB.QWK ]] || fail "the first call brought no DEMOHUB.QWK"

  # MultiMail has a terminal of its own.
  open_shell reader "$work/home"
  read_and_reply walk:reader
  T kill-window -t walk:reader

  (cd "$copy" && timeout 120 "${run_env[@]}" bash -e "$work/blocks/4") </dev/null >"$work/call2.out" 2>&1 ||
    fail "the second call ended with $?: $(cat "$work/call2.out")"
  for ((i = 0; i < 300; i++)); do
    grep -q "1 reply posted" "$work/board.out" && break
    sleep 0.1
  done
  grep -q "Call ended: no packet was waiting; 1 reply posted, 0 refused." "$work/board.out" ||
    fail "the second call posted no reply: $(cat "$work/board.out")"
  kill -TERM -- "-$board" 2>/dev/null
  wait "$board" 2>/dev/null
  local after
  after=$(messages_posted "$copy")
  [[ $after == $((before + 1)) ]] || fail "the board holds $after messages, $before before the calls"
  newest_is_oskars "$copy"
  # Each call's lines in the order things happened: a caller who left is
  # told of right before the call's summary, never after it.
  if ! awk 'lost && NF { if ($0 !~ /Call ended/) bad = 1; lost = 0 } /Carrier Lost/ { lost = 1 }
      END { exit bad || lost }' "$work/board.out"; then
    fail "Carrier Lost not right before a call's summary: $(cat "$work/board.out")"
  fi
}

# ---------------------------------------------------------------------------
# In terminals
# ---------------------------------------------------------------------------

tmux_round_trip() {
  local copy=$work/terminal
  fresh_copy "$copy"
  rm -rf "$work/home" && mkdir -p "$work/home"
  open_shell main "$copy"
  paste_block walk:main 0
  wait_for walk:main "The demo hub is in $copy/demo-hub" 300 || return 1
  # What the builder did stays on the terminal once its screen has gone.
  T capture-pane -p -S - -t walk:main >"$work/main.screen"
  grep -q "Generating QWK Packet for Oskar Brand" "$work/main.screen" ||
    fail "the builder left nothing on the terminal: $(cat "$work/main.screen")"
  local before
  before=$(messages_posted "$copy")

  open_shell board "$copy"
  paste_block walk:board 2
  wait_listening
  open_shell caller "$work/home"
  paste_block walk:caller 3
  local i
  for ((i = 0; i < 600; i++)); do
    [[ -s $work/home/mmail/down/DEMOHUB.QWK ]] && at_prompt walk:caller && break
    sleep 0.1
  done
  [[ -s $work/home/mmail/down/DEMOHUB.QWK ]] || {
    fail "the first call brought no DEMOHUB.QWK"
    screen walk:caller
    return 1
  }
  wait_for walk:board "Call ended: DEMOHUB.QWK sent" 60
  read_and_reply walk:caller || return 1
  T send-keys -t walk:caller clear Enter
  paste_block walk:caller 4
  wait_for walk:board "1 reply posted, 0 refused." 120
  local after
  after=$(messages_posted "$copy")
  [[ $after == $((before + 1)) ]] || fail "the board holds $after messages, $before before the calls"
  newest_is_oskars "$copy"

  # The telnet way: the door's first screen starts on the top row.
  T send-keys -t walk:board C-c
  sleep 0.5
  T send-keys -t walk:board clear Enter
  paste_block walk:board 5
  wait_listening
  T send-keys -t walk:caller clear Enter
  T send-keys -t walk:caller "telnet 127.0.0.1 $port" Enter
  wait_for walk:caller "Varnok 2.0" 60
  local first
  first=$(screen walk:caller | head -n 1)
  [[ $first == *"Varnok 2.0"* ]] || {
    fail "the telnet caller's first screen does not start on the top row: [$first]"
    screen walk:caller
  }
  T send-keys -t walk:caller C-]
  sleep 0.3
  T send-keys -t walk:caller quit Enter
  wait_for walk:board "Call ended" 60
  T send-keys -t walk:board C-c
}

# WALKTHROUGH_ONLY=headless or tmux runs one of the two.
only=${WALKTHROUGH_ONLY:-both}
if [[ $only != tmux ]]; then
  headless_round_trip
  T kill-server 2>/dev/null
fi
[[ $only == headless ]] || tmux_round_trip

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "The README's walkthrough works as written."
