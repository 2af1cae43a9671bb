# The version that a build states, made from the project's version, the
# top section of CHANGELOG.md and the commit:
#
#   1.1.0+g1a2b3c4      a release: the changelog's top section is
#                       "## [1.1.0] - YYYY-MM-DD", the project's version,
#                       and the work tree holds nothing uncommitted
#   1.1.0-dev+g1a2b3c4  any other build, on its way to 1.1.0; ".dirty"
#                       after the commit when files differ from it
#
# Without git (a source archive) the "+g..." part is left out.
#
# Included from CMakeLists.txt after project(): sets
# MODBUS_SERVER_FULL_VERSION, MODBUS_SERVER_IS_RELEASE,
# MODBUS_SERVER_FILE_FLAGS and MODBUS_SERVER_SOURCE_DATE, and re-runs the
# configuration when the commit or the changelog changes. As a script it
# checks a changelog for a release (tools/package --release, and the
# tests):
#
#   cmake -DCHANGELOG=FILE -DVERSION=X.Y.Z -P cmake/version.cmake
#
# prints "release" or "unreleased", or the reason the changelog is
# inconsistent with VERSION, which is an error.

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

if(CMAKE_SCRIPT_MODE_FILE)
  modbus_server_changelog_state("${CHANGELOG}" "${VERSION}" state)
  if(state MATCHES "^error: ")
    string(REGEX REPLACE "^error: " "" state "${state}")
    message(FATAL_ERROR "${state}")
  endif()
  message("${state}")
  return()
endif()

# The commit (and whether the work tree differs from it) through git, when
# the source is a git checkout, and the commit's time into
# MODBUS_SERVER_SOURCE_DATE; the configuration runs again when HEAD
# moves or the index changes.
function(modbus_server_commit out_commit out_dirty)
  set(${out_commit} "" PARENT_SCOPE)
  set(${out_dirty} FALSE PARENT_SCOPE)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain
      --untracked-files=no
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(path HEAD index)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
        --git-path ${path}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS "${file}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(MODBUS_SERVER_SOURCE_DATE ${time} PARENT_SCOPE)
  set(${out_commit} "g${commit}" PARENT_SCOPE)
  if(NOT changes STREQUAL "")
    set(${out_dirty} TRUE PARENT_SCOPE)
  endif()
endfunction()

set(_changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog})
modbus_server_changelog_state(${_changelog} ${PROJECT_VERSION} _state)
if(_state MATCHES "^error: ")
  string(REGEX REPLACE "^error: " "" _state "${_state}")
  message(FATAL_ERROR "CHANGELOG.md: ${_state}")
endif()
# The time that the package's files and signatures state: the commit's,
# else SOURCE_DATE_EPOCH's, else 1980-01-01, the earliest a zip can hold.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(MODBUS_SERVER_SOURCE_DATE $ENV{SOURCE_DATE_EPOCH})
else()
  set(MODBUS_SERVER_SOURCE_DATE 315532800)
endif()
modbus_server_commit(_commit _dirty)
set(MODBUS_SERVER_IS_RELEASE FALSE)
if(_state STREQUAL release AND NOT _dirty)
  set(MODBUS_SERVER_IS_RELEASE TRUE)
endif()
set(MODBUS_SERVER_FULL_VERSION ${PROJECT_VERSION})
if(NOT MODBUS_SERVER_IS_RELEASE)
  string(APPEND MODBUS_SERVER_FULL_VERSION -dev)
endif()
if(_commit)
  string(APPEND MODBUS_SERVER_FULL_VERSION +${_commit})
  if(_dirty)
    string(APPEND MODBUS_SERVER_FULL_VERSION .dirty)
  endif()
endif()
# The version resources' flags: VS_FF_PRERELEASE unless a release.
if(MODBUS_SERVER_IS_RELEASE)
  set(MODBUS_SERVER_FILE_FLAGS 0)
else()
  set(MODBUS_SERVER_FILE_FLAGS 0x2)
endif()
message(STATUS "MODBUS_SERVER version ${MODBUS_SERVER_FULL_VERSION}")
