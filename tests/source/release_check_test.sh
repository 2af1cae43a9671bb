#!/usr/bin/env bash
# When a build is a release: the changelog states that cmake/version.cmake
# tells apart, for a table of changelogs, and tools/package --release
# refusing, before it builds anything, a checkout whose changelog's top
# section is [Unreleased], one with uncommitted changes and a commit after
# the release commit; and letting the release commit through to the build.
#
# Usage: release_check_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# state VERSION CHANGELOG_TEXT: what version.cmake says of the changelog,
# "error: ..." when it refuses it, on one line (CMake wraps its errors).
state() {
  printf '%b' "$2" >"$work/CHANGELOG.md"
  local out
  if out=$(cmake -DCHANGELOG="$work/CHANGELOG.md" -DVERSION="$1" \
      -P "$source_dir/cmake/version.cmake" 2>&1); then
    echo "$out"
  else
    echo "error: $out" | tr -s ' \n' '  '
  fi
}

# expect_state VERSION CHANGELOG_TEXT EXPECTED_REGEX
expect_state() {
  local got
  got=$(state "$1" "$2")
  [[ $got =~ $3 ]] || fail "changelog '$2' at $1: '$got', expected /$3/"
}

intro='# Changelog\n\nText.\n\n'
expect_state 1.1.0 "$intro## [Unreleased]\n\n## [1.0.0] - 2026-12-23\n" '^unreleased$'
expect_state 1.1.0 "$intro## [1.1.0] - 2026-12-25\n\n## [1.0.0] - 2026-12-23\n" '^release$'
expect_state 1.1.0 "$intro## [1.1.0] - 2026-12-25\n" '^release$'
# The project's version must be raised once it is released.
expect_state 1.1.0 "$intro## [Unreleased]\n\n## [1.1.0] - 2026-12-25\n" 'released already'
expect_state 1.2.0 "$intro## [1.1.0] - 2026-12-25\n" 'top section is 1\.1\.0, the project.s version 1\.2\.0'
expect_state 1.1.0 "$intro## [1.1.0]\n" 'neither \[Unreleased\] nor'
expect_state 1.1.0 "$intro## [1.1.0] - someday\n" 'neither \[Unreleased\] nor'
expect_state 1.1.0 "$intro" 'has no section'

# tools/package --release in a checkout of its own, with only what it
# reads before it would build.
repo=$work/repo
mkdir -p "$repo/cmake" "$repo/tools"
cp "$source_dir/cmake/version.cmake" "$repo/cmake/"
cp "$source_dir/tools/package" "$repo/tools/"
printf 'project(MODBUS_SERVER VERSION 1.1.0 LANGUAGES CXX)\n' >"$repo/CMakeLists.txt"
printf "$intro## [Unreleased]\n\n## [1.0.0] - 2026-12-23\n" >"$repo/CHANGELOG.md"
git -C "$repo" init -q
git -C "$repo" -c user.name=test -c user.email=test@example.invalid \
  add -A
git -C "$repo" -c user.name=test -c user.email=test@example.invalid \
  commit -qm fixture

# expect_refusal REGEX: tools/package --release ends with status 1 and a
# message matching REGEX, having built nothing.
expect_refusal() {
  local out status=0
  out=$("$repo/tools/package" --release 2>&1) || status=$?
  [ "$status" -eq 1 ] && [[ $out =~ $1 ]] && [ ! -e "$repo/build" ] \
    || fail "tools/package --release: status $status, '$out', expected /$1/"
}
expect_refusal 'not a release: CHANGELOG.md.s top section is \[Unreleased\]'
printf "$intro## [1.1.0] - 2026-12-25\n\n## [1.0.0] - 2026-12-23\n" >"$repo/CHANGELOG.md"
expect_refusal 'not a release: the work tree has uncommitted changes'
commit() {
  git -C "$repo" -c user.name=test -c user.email=test@example.invalid \
    commit -qam "$1"
}
commit release
# The release commit gets past the checks and on to the build, which stops
# at once here: the checkout holds only what the checks read.
out=$("$repo/tools/package" --release 2>&1) || true
[[ $out =~ '== release 1.1.0' ]] || fail "tools/package --release on the release commit: '$out'"
rm -rf "$repo/build"
echo later >>"$repo/CMakeLists.txt"
commit later
expect_refusal 'not a release: this commit builds as 1\.1\.0\+1\.g[0-9a-f]{7}; 1\.1\.0 is the commit that gave CHANGELOG\.md its \[1\.1\.0\] section'

[ "$failures" -eq 0 ] || exit 1
echo "release checks: every case passed"
