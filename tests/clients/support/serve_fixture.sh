# Sourced by the client scripts: starts `mbhost serve` on a free loopback
# port and stops it with a signal. Needs MBHOST (the mbhost program) set.
# A Windows build runs under the command MBHOST_LAUNCHER (its words
# separated by ";"), and stops on MBHOST_STOP_SIGNAL, which the emulator
# turns into the console's Ctrl-C, whatever signal the script names.

IFS=';' read -ra LAUNCHER <<<"${MBHOST_LAUNCHER:-}"

# run_mbhost ARGS...: runs mbhost, under the launcher if there is one.
run_mbhost() {
  "${LAUNCHER[@]}" "$MBHOST" "$@"
}

LOG=$(mktemp)
SERVER_PID=""
PORT=""

fail() {
  echo "FAIL: $*" >&2
  echo "--- server log" >&2
  cat "$LOG" >&2
  exit 1
}

cleanup() {
  [ -n "$SERVER_PID" ] && kill -KILL "$SERVER_PID" 2>/dev/null
  rm -f "$LOG"
}
trap cleanup EXIT

# start_server [options...]: waits, at most 5 s, for the listening line.
start_server() {
  : >"$LOG"
  "${LAUNCHER[@]}" "$MBHOST" serve --port 0 "$@" 2>"$LOG" &
  SERVER_PID=$!
  for _ in $(seq 100); do
    PORT=$(sed -n 's/.* listening on 127\.0\.0\.1:\([0-9]*\)\r\{0,1\}$/\1/p' "$LOG")
    [ -n "$PORT" ] && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || fail "server did not start"
    sleep 0.05
  done
  fail "server did not report its port"
}

# stop_server SIGNAL: the server must end by itself with status 0.
stop_server() {
  kill -"${MBHOST_STOP_SIGNAL:-$1}" "$SERVER_PID"
  local status=0
  wait "$SERVER_PID" || status=$?
  SERVER_PID=""
  [ "$status" -eq 0 ] || fail "server ended with status $status after SIG$1"
  grep -q 'mbhost serve: stopped' "$LOG" || fail "no clean stop after SIG$1"
}
