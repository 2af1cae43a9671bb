cmake_minimum_required(VERSION 3.25)

# What a build states, for a table of checkouts made here in a scratch git
# repository: before the first release, the release commit, commits after
# it (one of them correcting the release's date), a tree with uncommitted
# changes, the way to the next release and that release, shallow clones
# that reach the release commit or not, and a copy of the sources outside
# any checkout; and the fixed file version's last field at its 16-bit end.
#
# cmake -DSOURCE_DIR= -DWORK_DIR= -P check_build_versions.cmake

foreach(variable SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "check_build_versions: ${variable} is not set")
  endif()
endforeach()
include(${SOURCE_DIR}/cmake/version.cmake)

# Commits the same everywhere, whatever the user's own git configuration.
set(ENV{GIT_CONFIG_NOSYSTEM} 1)
set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
foreach(who AUTHOR COMMITTER)
  set(ENV{GIT_${who}_NAME} test)
  set(ENV{GIT_${who}_EMAIL} test@example.invalid)
  set(ENV{GIT_${who}_DATE} "2026-12-25T12:00:00Z")
endforeach()

function(fail)
  string(CONCAT text ${ARGN})
  message(SEND_ERROR "FAIL: ${text}")
endfunction()

function(git directory)
  execute_process(COMMAND git -C ${directory} ${ARGN}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "git ${ARGN}: ${errors}")
  endif()
endfunction()

set(repo "${WORK_DIR}/repo")
set(intro "# Changelog\n\nText.\n\n")
set(unreleased "${intro}## [Unreleased]\n\n")
set(released_1_1 "## [1.1.0] - 2026-12-25\n\nNotes.\n")

# commit(MESSAGE CHANGELOG_TEXT): the changelog as given and one more line
# in a file of its own, committed.
function(commit message changelog)
  file(WRITE "${repo}/CHANGELOG.md" "${changelog}")
  file(APPEND "${repo}/work.txt" "${message}\n")
  git("${repo}" add -A)
  git("${repo}" commit -q -m "${message}")
endfunction()

# expect(CASE CHECKOUT VERSION TEXT FILE_VERSION IS_RELEASE): what a build of
# CHECKOUT states; "@" in TEXT stands for the commit's short hash.
function(expect case checkout version text file_version is_release)
  execute_process(COMMAND git -C "${checkout}" rev-parse --short=7 HEAD
    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "@" "${hash}" text "${text}")
  modbus_server_describe_build("${checkout}" "${checkout}/CHANGELOG.md"
    ${version} build)
  if(NOT build_TEXT STREQUAL text OR
      NOT build_FILE_VERSION STREQUAL file_version OR
      NOT build_IS_RELEASE STREQUAL is_release)
    fail("${case}: ${build_TEXT}, file version ${build_FILE_VERSION}, "
      "release ${build_IS_RELEASE}; expected ${text}, ${file_version}, "
      "${is_release} ${build_ERROR}")
  else()
    message(STATUS "${case}: ${build_TEXT}, ${build_FILE_VERSION}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${repo}")
git("${repo}" init -q)

commit(first "${unreleased}")
expect("no release yet" "${repo}" 1.1.0 "1.1.0-dev+1.g@" 0.0.0.1 FALSE)
commit(second "${unreleased}")
expect("no release yet, later" "${repo}" 1.1.0 "1.1.0-dev+2.g@" 0.0.0.2 FALSE)
commit(release "${intro}${released_1_1}")
expect("the release commit" "${repo}" 1.1.0 "1.1.0" 1.1.0.0 TRUE)
file(APPEND "${repo}/work.txt" "uncommitted\n")
expect("the release commit, changed" "${repo}" 1.1.0 "1.1.0+0.g@.dirty"
  1.1.0.0 FALSE)
commit(after "${intro}${released_1_1}")
expect("one commit later" "${repo}" 1.1.0 "1.1.0+1.g@" 1.1.0.1 FALSE)
string(REPLACE 2026-12-25 2026-12-26 redated "${released_1_1}")
commit(redated "${intro}${redated}")
expect("a later commit corrects the date" "${repo}" 1.1.0 "1.1.0+2.g@"
  1.1.0.2 FALSE)
commit(third "${intro}${redated}")
expect("three commits later" "${repo}" 1.1.0 "1.1.0+3.g@" 1.1.0.3 FALSE)
file(APPEND "${repo}/work.txt" "uncommitted\n")
expect("three commits later, changed" "${repo}" 1.1.0 "1.1.0+3.g@.dirty"
  1.1.0.3 FALSE)
git("${repo}" checkout -q -- work.txt)

# Shallow clones of that commit: only one whose history goes past the
# release commit can tell that the commit adds the heading.
foreach(depth_case "1|1.1.0+unknown.g@|1.1.0.0" "4|1.1.0+unknown.g@|1.1.0.0"
    "5|1.1.0+3.g@|1.1.0.3")
  string(REPLACE "|" ";" depth_case "${depth_case}")
  list(GET depth_case 0 depth)
  list(GET depth_case 1 text)
  list(GET depth_case 2 file_version)
  git("${WORK_DIR}" clone -q --depth ${depth} "file://${repo}"
    "${WORK_DIR}/shallow-${depth}")
  expect("a clone of depth ${depth}" "${WORK_DIR}/shallow-${depth}" 1.1.0
    "${text}" ${file_version} FALSE)
endforeach()

# The sources without their checkout, here inside another repository's work
# tree, which is not theirs.
file(MAKE_DIRECTORY "${repo}/copy")
file(COPY "${repo}/CHANGELOG.md" DESTINATION "${repo}/copy")
expect("a copy of the sources" "${repo}/copy" 1.1.0 "1.1.0+unknown" 1.1.0.0
  FALSE)
file(REMOVE_RECURSE "${repo}/copy")

commit(next "${unreleased}${redated}")
expect("on the way to 1.2.0" "${repo}" 1.2.0 "1.2.0-dev+4.g@" 1.1.0.4 FALSE)
set(released_1_2 "${intro}## [1.2.0] - 2027-01-10\n\n${redated}")
file(WRITE "${repo}/CHANGELOG.md" "${released_1_2}")
expect("1.2.0 dated but not committed" "${repo}" 1.2.0
  "1.2.0+unknown.g@.dirty" 1.2.0.0 FALSE)
commit(release-1.2 "${released_1_2}")
expect("the release commit of 1.2.0" "${repo}" 1.2.0 "1.2.0" 1.2.0.0 TRUE)

# The last field holds 16 bits.
foreach(field_case "65534|1.1.0.65534" "65535|1.1.0.65535"
    "65536|1.1.0.65535" "1000000|1.1.0.65535" "unknown|1.1.0.0")
  string(REPLACE "|" ";" field_case "${field_case}")
  list(GET field_case 0 count)
  list(GET field_case 1 expected)
  modbus_server_file_version(1.1.0 ${count} file_version)
  if(NOT file_version STREQUAL expected)
    fail("${count} commits: file version ${file_version}, expected "
      "${expected}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
