#!/usr/bin/env bash
# mbhost run and serve --preload on hostile input, each under an address
# space limit that a reader holding its whole input, every statement or
# every error cannot keep to: an endless line (/dev/zero), 10 MB of writes
# of 2048 words, 10 MB of bad lines (at most 20 errors are reported), lines
# at the length limit and one byte past it, and a stream that runs as read.
# Big inputs are made here, in a temporary directory.
#   bounded_input_test.sh MBHOST [serve]
set -u
MBHOST=$1
SERVE=${2:-}
RUN_LIMIT=$((24 * 1024 * 1024))
# serve starts threads, whose stacks take address space of their own.
SERVE_LIMIT=$((256 * 1024 * 1024))
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
cd "$DIR" || exit 1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# bounded LIMIT INPUT ARGS...: runs mbhost under the limit with INPUT as
# standard input; sets status, out (the last 5 lines of stdout, and their
# count in out_lines) and err (stderr).
bounded() {
  local limit=$1 input=$2
  shift 2
  status=0
  timeout 60 prlimit --as="$limit" "$MBHOST" "$@" <"$input" >out.txt \
    2>err.txt || status=$?
  out=$(tail -n 5 out.txt)
  out_lines=$(wc -l <out.txt)
  err=$(cat err.txt)
}

# expect WHAT EXIT REGEX: checks the last bounded run; an empty REGEX wants
# nothing on stderr.
expect() {
  if [ "$status" -ne "$2" ]; then
    fail "$1: exit status $status, expected $2: $(head -c 2000 err.txt)"
  elif [ -z "$3" ] && [ -s err.txt ]; then
    fail "$1: stderr is not empty: $(head -c 2000 err.txt)"
  elif [ -n "$3" ] && ! grep -Eq -- "$3" err.txt; then
    fail "$1: stderr does not match '$3': $(head -c 2000 err.txt)"
  else
    echo "ok: $1"
  fi
}

# repeat LINE BYTES FILE: FILE holds LINE over and over, about BYTES long.
repeat() {
  yes -- "$1" | head -n $(($2 / (${#1} + 1))) >"$3"
}

repeat 'write fc 16 words 0*2048' 10000000 writes.scn
repeat 'oops' 10000000 bad.scn
repeat 'expect words 1' 10000000 failing.scn
writes=$(wc -l <writes.scn)

# A write of 2048 words padded with blanks to exactly the limit, 65536
# bytes; then the same with one byte more.
line="write fc 16 words$(printf ' 0xffff%.0s' $(seq 2048))"
printf -v pad '%*s' $((65536 - ${#line})) ''
printf '%s%s\n' "$line" "$pad" >at_limit.scn
printf 'start\n%s%s \n' "$line" "$pad" >past_limit.scn

bounded $RUN_LIMIT /dev/null run /dev/zero
expect "run /dev/zero" 2 '^/dev/zero:1: the line is longer than 65536 bytes'
[ "$out_lines" -eq 0 ] || fail "run /dev/zero ran something: $out"

bounded $RUN_LIMIT /dev/zero run -
expect "run - </dev/zero" 2 '^<stdin>:1: the line is longer than 65536 bytes'

bounded $RUN_LIMIT /dev/null run writes.scn
expect "run 10 MB of writes" 0 ""
grep -q "^writes.scn:$writes: write fc 16 " <<<"$out" ||
  fail "run 10 MB of writes: the last event is not line $writes: $out"

bounded $RUN_LIMIT /dev/null run bad.scn
expect "run 10 MB of bad lines" 2 'mbhost: stopped after 20 errors'
[ "$(grep -c '^bad.scn:[0-9]*: expected a statement' err.txt)" -eq 20 ] ||
  fail "run 10 MB of bad lines: not 20 errors: $err"
[ "$out_lines" -eq 0 ] || fail "run 10 MB of bad lines ran something: $out"

bounded $RUN_LIMIT bad.scn run -
expect "run - <10 MB of bad lines" 2 \
  '^<stdin>:20: expected a statement.*$'
[ "$(wc -l <err.txt)" -eq 21 ] || fail "run - <bad lines: $(wc -l <err.txt)"

bounded $RUN_LIMIT /dev/null run at_limit.scn
expect "a line of 65536 bytes" 0 ""
bounded $RUN_LIMIT /dev/null run past_limit.scn
expect "a line of 65537 bytes" 2 \
  '^past_limit.scn:2: the line is longer than 65536 bytes'
[ "$out_lines" -eq 0 ] || fail "a line of 65537 bytes: something ran: $out"

# A named pipe cannot be read twice: it runs as it is read, like standard
# input, and its bad line is skipped.
bounded $RUN_LIMIT /dev/null run <(printf 'start\noops\nclose\n')
expect "run a pipe" 2 '^/dev/fd/[0-9]+:2: expected a statement'
grep -q ':3: close -> CloseDevice' <<<"$out" || fail "run a pipe: $out"

if [ "$SERVE" = serve ]; then
  bounded $SERVE_LIMIT /dev/null serve --port 0 --preload /dev/zero
  expect "preload /dev/zero" 2 \
    '^/dev/zero:1: the line is longer.*|--preload /dev/zero: the file does not parse'
  grep -q -- '--preload /dev/zero: the file does not parse' err.txt ||
    fail "preload /dev/zero: $err"

  bounded $SERVE_LIMIT /dev/null serve --port 0 --preload bad.scn
  expect "preload 10 MB of bad lines" 2 'mbhost: stopped after 20 errors'
  [ "$(grep -c '^bad.scn:' err.txt)" -eq 20 ] || fail "preload bad: $err"

  bounded $SERVE_LIMIT /dev/null serve --port 0 --preload failing.scn
  expect "preload 10 MB of failing expectations" 2 \
    '^failing.scn:20: expected a reply to check'
  grep -q -- '--preload failing.scn: an expectation failed' err.txt ||
    fail "preload failing expectations: $err"
  [ "$(grep -c '^failing.scn:' err.txt)" -eq 20 ] ||
    fail "preload failing expectations: not 20 reported: $err"

  printf 'expect words 1\n' >>writes.scn
  bounded $SERVE_LIMIT /dev/null serve --port 0 --preload writes.scn
  expect "preload 10 MB of writes" 2 \
    "^writes.scn:$((writes + 1)): expected 1 word"
fi

[ "$failures" -eq 0 ] || exit 1
echo "bounded input test passed"
