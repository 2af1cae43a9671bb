# The version that a build states, made from the project's version,
# CHANGELOG.md and the git history:
#
#   1.1.0                   the release: the commit that gave the changelog
#                           its top section "## [1.1.0] - YYYY-MM-DD", the
#                           project's version, with nothing uncommitted
#   1.1.0+3.g642a63b        3 commits after the release commit, the
#                           changelog's top section still 1.1.0
#   1.2.0-dev+5.g1a2b3c4    the top section is [Unreleased] and the
#                           project's version 1.2.0: on the way to 1.2.0,
#                           5 commits after the release commit of 1.1.0
#   ...+3.g642a63b.dirty    files differ from the commit
#   1.1.0+unknown.g642a63b  the count is unknown: a shallow clone whose
#                           history stops short of the release commit, or a
#                           dated section that no commit holds yet
#   1.1.0+unknown           no git checkout (a copy of the sources)
#
# The count is that of the commits that HEAD reaches and the release commit
# does not (git rev-list --count RELEASE..HEAD), so it grows with every
# commit along a line of history. The release commit is the latest commit
# that changed how often the heading of the changelog's latest dated
# section occurs: the one that added it, not a later one that corrected its
# date. With no dated section yet the count is of all the commits that HEAD
# reaches. Only the release commit itself, clean, is a release.
#
# The fixed file version of the Windows version resources, which installers
# compare, is that section's X.Y.Z and the count: 1.1.0.0 for the release,
# 1.1.0.3 three commits later, 1.1.0.5 on the way to 1.2.0, whose release,
# 1.2.0.0, is above them all; 0.0.0.N before the first release. The field
# holds 16 bits: from 65535 commits on it stays 65535, still above every
# build before it though no longer distinct. A tree with uncommitted
# changes takes its commit's number, so that the next commit is above it,
# and a build whose count is unknown 0, no higher than any counted build of
# the same X.Y.Z.
#
# Included from CMakeLists.txt after project(): sets
# MODBUS_SERVER_FULL_VERSION, MODBUS_SERVER_IS_RELEASE,
# MODBUS_SERVER_FILE_VERSION (W.X.Y.Z) and MODBUS_SERVER_RC_FILE_VERSION
# (W,X,Y,Z), MODBUS_SERVER_FILE_FLAGS, MODBUS_SERVER_SOURCE_DATE, and the
# copyright line and its holder from LICENSE (MODBUS_SERVER_COPYRIGHT,
# MODBUS_SERVER_COPYRIGHT_HOLDER); the configuration runs again when the
# commit, the changelog or the licence changes. The history is read from
# MODBUS_SERVER_VERSION_CHECKOUT, by default the source directory; a copy
# of the sources built elsewhere names the checkout it was copied from.
# A directory is a checkout only at the top of its work tree: sources
# copied into another repository's tree take nothing from its history.
#
# As a script:
#
#   cmake -DCHANGELOG=FILE -DVERSION=X.Y.Z -P cmake/version.cmake
#
# prints "release" when the changelog's top section names VERSION with a
# date, "unreleased" when it is [Unreleased], or the reason the changelog is
# inconsistent with VERSION, which is an error;
#
#   cmake -DCHECKOUT=DIR -DVERSION=X.Y.Z -P cmake/version.cmake
#
# prints the version that a build of the checkout DIR states (tools/package
# --release, which wants exactly X.Y.Z). Included by another script, this
# file defines its functions only.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# modbus_server_changelog_state(CHANGELOG VERSION OUT): sets OUT to
# "release" when the changelog's top section names VERSION with a date, to
# "unreleased" when it is [Unreleased] and VERSION is not yet released, and
# to an error message otherwise.
function(modbus_server_changelog_state changelog version out)
  file(STRINGS "${changelog}" sections REGEX "^## \\[")
  list(LENGTH sections count)
  if(count EQUAL 0)
    set(${out} "error: ${changelog} has no section" PARENT_SCOPE)
    return()
  endif()
  list(GET sections 0 top)
  set(released "")
  if(count GREATER 1)
    list(GET sections 1 previous)
    string(REGEX REPLACE "^## \\[([^]]*)\\].*" "\\1" released "${previous}")
  endif()
  if(top MATCHES "^## \\[Unreleased\\]")
    if(released STREQUAL version)
      set(${out} "error: ${version} is released already; raise the project's version in CMakeLists.txt" PARENT_SCOPE)
    else()
      set(${out} unreleased PARENT_SCOPE)
    endif()
  elseif(top MATCHES "^## \\[([^]]*)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    if(CMAKE_MATCH_1 STREQUAL version)
      set(${out} release PARENT_SCOPE)
    else()
      set(${out} "error: the changelog's top section is ${CMAKE_MATCH_1}, the project's version ${version}" PARENT_SCOPE)
    endif()
  else()
    set(${out} "error: the changelog's top section '${top}' is neither [Unreleased] nor [VERSION] - YYYY-MM-DD" PARENT_SCOPE)
  endif()
endfunction()

# modbus_server_latest_release(CHANGELOG OUT): the version of the first
# section with a date, "" when there is none.
function(modbus_server_latest_release changelog out)
  file(STRINGS "${changelog}" dated REGEX
    "^## \\[[0-9]+\\.[0-9]+\\.[0-9]+\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  set(${out} "" PARENT_SCOPE)
  if(dated)
    list(GET dated 0 latest)
    string(REGEX REPLACE "^## \\[([^]]*)\\].*" "\\1" latest "${latest}")
    set(${out} ${latest} PARENT_SCOPE)
  endif()
endfunction()

# modbus_server_git(OUT CHECKOUT ARG...): what git prints in CHECKOUT,
# NOTFOUND when it fails.
function(modbus_server_git out checkout)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${checkout} ${ARGN}
    OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(output NOTFOUND)
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# modbus_server_is_checkout(CHECKOUT OUT): whether git is found and CHECKOUT
# is the top of a git work tree with a commit.
function(modbus_server_is_checkout checkout out)
  set(${out} FALSE PARENT_SCOPE)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    return()
  endif()
  modbus_server_git(top ${checkout} rev-parse --show-toplevel)
  modbus_server_git(head ${checkout} rev-parse --verify -q HEAD)
  if(top AND head)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${checkout}" checkout)
    if(top STREQUAL checkout)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# modbus_server_commits_since(CHECKOUT RELEASE OUT): the number of commits
# since the commit that gave CHECKOUT's CHANGELOG.md its "## [RELEASE] - "
# heading, since the first commit when RELEASE is "", or "unknown" when
# that commit is not in the history or a shallow clone's history begins
# with it (what came before is missing, so it may only seem to add the
# heading).
function(modbus_server_commits_since checkout release out)
  set(${out} unknown PARENT_SCOPE)
  if("${release}" STREQUAL "")
    modbus_server_git(count ${checkout} rev-list --count HEAD)
    set(${out} ${count} PARENT_SCOPE)
    return()
  endif()
  # The latest commit that changed how often the heading occurs: the one
  # that added it, never one that only corrected its date.
  modbus_server_git(commit ${checkout} log -1 --format=%H
    "-S## [${release}] - " -- CHANGELOG.md)
  if(NOT commit)
    return()
  endif()
  modbus_server_git(shallow_file ${checkout} rev-parse
    --path-format=absolute --git-path shallow)
  if(EXISTS "${shallow_file}")
    file(STRINGS "${shallow_file}" boundary)
    if(commit IN_LIST boundary)
      return()
    endif()
  endif()
  modbus_server_git(count ${checkout} rev-list --count ${commit}..HEAD)
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# modbus_server_file_version(RELEASE COUNT OUT): the fixed file version,
# RELEASE (0.0.0 when "") and COUNT as the fourth field, 0 when COUNT is
# unknown and at most 65535.
function(modbus_server_file_version release count out)
  if("${release}" STREQUAL "")
    set(release 0.0.0)
  endif()
  if(NOT count MATCHES "^[0-9]+$")
    set(count 0)
  elseif(count GREATER 65535)
    set(count 65535)
  endif()
  set(${out} ${release}.${count} PARENT_SCOPE)
endfunction()

# modbus_server_describe_build(CHECKOUT CHANGELOG VERSION PREFIX): what a
# build of the git checkout CHECKOUT (any directory, when it is none)
# states, with CHANGELOG and the project's VERSION. Sets PREFIX_TEXT, the
# version text; PREFIX_IS_RELEASE; PREFIX_FILE_VERSION, the fixed file
# version; PREFIX_COMMITS, the count or "unknown"; PREFIX_ERROR, "" unless
# the changelog is inconsistent with VERSION.
function(modbus_server_describe_build checkout changelog version prefix)
  modbus_server_changelog_state("${changelog}" ${version} state)
  set(${prefix}_ERROR "" PARENT_SCOPE)
  if(state MATCHES "^error: (.*)")
    set(${prefix}_ERROR "${CMAKE_MATCH_1}" PARENT_SCOPE)
    return()
  endif()
  modbus_server_latest_release("${changelog}" latest)
  modbus_server_is_checkout("${checkout}" is_checkout)
  set(commits unknown)
  set(suffix "")
  set(dirty FALSE)
  if(is_checkout)
    modbus_server_commits_since("${checkout}" "${latest}" commits)
    modbus_server_git(hash ${checkout} rev-parse --short=7 HEAD)
    string(APPEND suffix .g${hash})
    modbus_server_git(changes ${checkout} status --porcelain
      --untracked-files=no)
    if(NOT changes STREQUAL "")
      set(dirty TRUE)
      string(APPEND suffix .dirty)
    endif()
  endif()
  set(is_release FALSE)
  if(state STREQUAL "release" AND commits STREQUAL "0" AND NOT dirty)
    set(is_release TRUE)
    set(text ${version})
  elseif(state STREQUAL "release")
    set(text ${version}+${commits}${suffix})
  else()
    set(text ${version}-dev+${commits}${suffix})
  endif()
  modbus_server_file_version("${latest}" ${commits} file_version)
  set(${prefix}_TEXT ${text} PARENT_SCOPE)
  set(${prefix}_IS_RELEASE ${is_release} PARENT_SCOPE)
  set(${prefix}_FILE_VERSION ${file_version} PARENT_SCOPE)
  set(${prefix}_COMMITS ${commits} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    return()
  endif()
  if(DEFINED CHECKOUT)
    modbus_server_describe_build("${CHECKOUT}" "${CHECKOUT}/CHANGELOG.md"
      "${VERSION}" build)
    set(state "${build_TEXT}")
    if(build_ERROR)
      set(state "error: ${build_ERROR}")
    endif()
  else()
    modbus_server_changelog_state("${CHANGELOG}" "${VERSION}" state)
  endif()
  if(state MATCHES "^error: ")
    string(REGEX REPLACE "^error: " "" state "${state}")
    message(FATAL_ERROR "${state}")
  endif()
  message("${state}")
  return()
endif()

# The checkout's HEAD and index, so that a commit or a change to the index
# configures again.
function(modbus_server_depend_on_commit checkout)
  foreach(path HEAD index)
    modbus_server_git(file ${checkout} rev-parse --path-format=absolute
      --git-path ${path})
    if(EXISTS "${file}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
endfunction()

# The copyright line of LICENSE and its holder, for the version resources.
function(modbus_server_copyright license)
  file(STRINGS "${license}" line REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
  if(NOT line MATCHES "^Copyright \\(c\\) [0-9, -]+ (.+)$")
    message(FATAL_ERROR "${license}: no line 'Copyright (c) YEAR HOLDER'")
  endif()
  set(MODBUS_SERVER_COPYRIGHT "${line}" PARENT_SCOPE)
  set(MODBUS_SERVER_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

set(MODBUS_SERVER_VERSION_CHECKOUT "${PROJECT_SOURCE_DIR}" CACHE PATH
  "The git checkout whose history gives the version; a copy of the sources names the checkout it came from")
set(_changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog}
  ${PROJECT_SOURCE_DIR}/LICENSE)
modbus_server_describe_build("${MODBUS_SERVER_VERSION_CHECKOUT}"
  ${_changelog} ${PROJECT_VERSION} _build)
if(_build_ERROR)
  message(FATAL_ERROR "CHANGELOG.md: ${_build_ERROR}")
endif()
set(MODBUS_SERVER_FULL_VERSION ${_build_TEXT})
set(MODBUS_SERVER_IS_RELEASE ${_build_IS_RELEASE})
set(MODBUS_SERVER_FILE_VERSION ${_build_FILE_VERSION})
string(REPLACE . , MODBUS_SERVER_RC_FILE_VERSION ${MODBUS_SERVER_FILE_VERSION})
modbus_server_copyright(${PROJECT_SOURCE_DIR}/LICENSE)

# The time that the package's files and signatures state: the commit's,
# else SOURCE_DATE_EPOCH's, else 1980-01-01, the earliest a zip can hold.
modbus_server_is_checkout("${MODBUS_SERVER_VERSION_CHECKOUT}" _is_checkout)
if(_is_checkout)
  modbus_server_depend_on_commit("${MODBUS_SERVER_VERSION_CHECKOUT}")
  modbus_server_git(MODBUS_SERVER_SOURCE_DATE
    "${MODBUS_SERVER_VERSION_CHECKOUT}" log -1 --format=%ct)
  if(_build_COMMITS STREQUAL "unknown")
    message(WARNING "MODBUS_SERVER: the commits since the release commit "
      "cannot be counted: a shallow clone's history stops short of it "
      "('git fetch --unshallow' brings the rest), or no commit holds the "
      "changelog's latest dated section yet. This build states "
      "${MODBUS_SERVER_FULL_VERSION}.")
  endif()
elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(MODBUS_SERVER_SOURCE_DATE $ENV{SOURCE_DATE_EPOCH})
else()
  set(MODBUS_SERVER_SOURCE_DATE 315532800)
endif()
if(_build_COMMITS GREATER 65535)
  message(WARNING "MODBUS_SERVER: ${_build_COMMITS} commits since the "
    "release commit; the file version's last field stays 65535")
endif()
# The version resources' flags: VS_FF_PRERELEASE unless a release.
if(MODBUS_SERVER_IS_RELEASE)
  set(MODBUS_SERVER_FILE_FLAGS 0)
else()
  set(MODBUS_SERVER_FILE_FLAGS 0x2)
endif()
message(STATUS "MODBUS_SERVER version ${MODBUS_SERVER_FULL_VERSION}, "
  "file version ${MODBUS_SERVER_FILE_VERSION}")
