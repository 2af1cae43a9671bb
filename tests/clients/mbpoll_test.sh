#!/usr/bin/env bash
# mbpoll against `mbhost serve`: writes and reads holding registers and
# coils on three units, address 65535 and 125 registers at once, a refused read, input tables filled by --preload, the
# log lines and a clean stop.
# Usage: mbpoll_test.sh MBHOST MODULE
set -uo pipefail
MBHOST=$1
MODULE=$2
. "$(dirname "$0")/support/serve_fixture.sh"

# mbpoll_values ARGS...: the values mbpoll reads, one a line.
mbpoll_values() {
  mbpoll -1 -o 2 -p "$PORT" "$@" 127.0.0.1 | sed -n 's/^\[[0-9]*\]:[[:space:]]*//p'
}
expect_values() {
  local expected=$1
  shift
  local got
  got=$(mbpoll_values "$@" | tr '\n' ' ')
  [ "$got" = "$expected " ] || fail "mbpoll $*: got '$got', want '$expected'"
}

# The module built beside mbhost, by default.
start_server
mbpoll -a 1 -t 4 -r 1 -o 2 -p "$PORT" 127.0.0.1 -- 11 22 33 44 >/dev/null ||
  fail "write of holding registers"
mbpoll -a 2 -t 4 -r 3 -o 2 -p "$PORT" 127.0.0.1 -- 7 >/dev/null ||
  fail "write of a holding register on unit 2"
mbpoll -a 2 -t 0 -r 1 -o 2 -p "$PORT" 127.0.0.1 1 0 1 1 >/dev/null ||
  fail "write of coils"

expect_values "11 22 33 44" -a 1 -t 4 -r 1 -c 4
expect_values "0 0 7" -a 2 -t 4 -r 1 -c 3
expect_values "1 0 1 1 0" -a 2 -t 0 -r 1 -c 5

# Address 65535 (PDU addressing) and the most registers mbpoll reads.
mbpoll -0 -a 4 -t 4 -r 65535 -o 2 -p "$PORT" 127.0.0.1 -- 4242 >/dev/null ||
  fail "write of register 65535"
expect_values "4242" -0 -a 4 -t 4 -r 65535 -c 1
mbpoll -0 -a 4 -t 4 -r 0 -o 2 -p "$PORT" 127.0.0.1 -- $(seq 1 100) >/dev/null ||
  fail "write of 100 registers"
expect_values "$(seq -s ' ' 1 100) $(printf '0 %.0s' $(seq 25) | sed 's/ $//')" \
  -0 -a 4 -t 4 -r 0 -c 125

# Unit 3 was never written: the module has no words for it.
output=$(mbpoll -1 -o 2 -p "$PORT" -a 3 -t 3 -r 1 127.0.0.1 2>&1) &&
  fail "read of unit 3 succeeded"
grep -q "Target device failed to respond" <<<"$output" ||
  fail "read of unit 3: $output"
grep -q "client 127.0.0.1:[0-9]*: connected" "$LOG" || fail "no connection line"
grep -q "refused unit 3 function 4 address 0 quantity 1: gateway target" \
  "$LOG" || fail "no line for the refused read"
stop_server TERM

# A new server holds a new, empty memory.
start_server --module "$MODULE" --quiet
mbpoll -a 1 -t 4 -r 1 -o 2 -p "$PORT" 127.0.0.1 -- 5 6 >/dev/null ||
  fail "write of holding registers"
expect_values "5 6" -a 1 -t 4 -r 1 -c 2
mbpoll -1 -o 2 -p "$PORT" -a 3 -t 3 -r 1 127.0.0.1 >/dev/null 2>&1
if grep -q "serve: client " "$LOG"; then fail "--quiet still logs clients"; fi
stop_server INT

# Input registers and discrete inputs, which clients cannot write, come
# from a scenario file.
SCENARIO=$(mktemp)
trap 'cleanup; rm -f "$SCENARIO"' EXIT
cat >"$SCENARIO" <<'SCN'
write fc 4 unit 1 address 10 words 0x1234 65535 7
write fc 2 unit 1 address 0 words 1 0 0x8000 0
SCN
start_server --preload "$SCENARIO"
expect_values "4660 65535 (-1) 7" -a 1 -t 3 -r 11 -c 3
expect_values "1 0 1 0" -a 1 -t 1 -r 1 -c 4
stop_server TERM

# A scenario that does not parse, or whose expectation fails, stops the
# start with status 2 and says why.
for text in "write fc 4 words" "read fc 3 count 1
expect words 1"; do
  printf '%s\n' "$text" >"$SCENARIO"
  status=0
  run_mbhost serve --port 0 --preload "$SCENARIO" 2>"$LOG" || status=$?
  [ "$status" -eq 2 ] || fail "bad preload: status $status"
  grep -q -- "--preload $SCENARIO: " "$LOG" || fail "bad preload: no reason"
done
echo "mbpoll test passed"
