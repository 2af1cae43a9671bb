cmake_minimum_required(VERSION 3.25)

# Checks a Windows binary's imports against its allow-list IMPORTS
# (module_imports.txt, mbhost_imports.txt): every function that the binary
# imports is in the list, every function in the list is still imported,
# and its PE header states the list's Windows version as OS and subsystem
# version.
#
# cmake -DBINARY=<path> -DOBJDUMP=<objdump> -DIMPORTS=<allow-list>
#       -P check_pe_imports.cmake

foreach(variable BINARY OBJDUMP IMPORTS)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "check_pe_imports: ${variable} is not set")
  endif()
endforeach()
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "check_pe_imports: no binary at ${BINARY}")
endif()

function(expect_same what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${BINARY}: wrong ${what}: expected ${expected}, "
      "found ${actual}")
  endif()
endfunction()

# The allow-list: "windows MAJOR.MINOR" and "DLL FUNCTION" lines, "#"
# comments. Sets allowed_imports ("dll function", the DLL in lower case)
# and allowed_windows in the caller.
function(read_allow_list)
  if(NOT EXISTS "${IMPORTS}")
    message(FATAL_ERROR "check_pe_imports: no allow-list at ${IMPORTS}")
  endif()
  file(STRINGS "${IMPORTS}" lines)
  set(allowed "")
  set(windows "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^windows ([0-9]+\\.[0-9]+)$")
      set(windows "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+) ([^ ]+)$")
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
      list(APPEND allowed "${dll} ${CMAKE_MATCH_2}")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${IMPORTS}: bad line '${line}'")
    endif()
  endforeach()
  if(windows STREQUAL "")
    message(FATAL_ERROR "${IMPORTS} states no 'windows MAJOR.MINOR'")
  endif()
  set(allowed_imports "${allowed}" PARENT_SCOPE)
  set(allowed_windows "${windows}" PARENT_SCOPE)
endfunction()

# objdump -p: under each "DLL Name: NAME", one "vma hint name" line per
# imported function, up to the next blank line.
function(imported_functions dump output_variable)
  string(REGEX MATCHALL "[^\n]*\n" lines "${dump}")
  set(found "")
  set(dll "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*DLL Name: ([^\n]+)")
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
    elseif(line MATCHES "^[ \t]*\n$")
      set(dll "")
    elseif(dll AND line MATCHES "^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+([^ \t\n]+)")
      list(APPEND found "${dll} ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${output_variable} "${found}" PARENT_SCOPE)
endfunction()

# Fails naming each import missing from the list, and each listed function
# that is no longer imported; then compares the PE header's versions with
# the list's Windows version.
function(check_pe_imports dump)
  read_allow_list()
  imported_functions("${dump}" imported)
  list(REMOVE_DUPLICATES imported)
  if(imported STREQUAL "")
    message(FATAL_ERROR "${BINARY}: no import table found")
  endif()
  set(unlisted ${imported})
  list(REMOVE_ITEM unlisted ${allowed_imports})
  set(gone ${allowed_imports})
  list(REMOVE_ITEM gone ${imported})
  if(unlisted OR gone)
    string(REPLACE ";" "\n  " unlisted "${unlisted}")
    string(REPLACE ";" "\n  " gone "${gone}")
    message(FATAL_ERROR "${BINARY}: its imports and ${IMPORTS} differ.\n"
      "Imported, not in the list (check that each is on Windows "
      "${allowed_windows}, then add it with what pulls it in):\n  "
      "${unlisted}\nIn the list, no longer imported (remove):\n  ${gone}")
  endif()
  list(LENGTH imported count)
  message(STATUS "${BINARY}: imports the ${count} functions of ${IMPORTS}")

  foreach(field OSystem Subsystem)
    set(version "")
    foreach(part Major Minor)
      if(NOT dump MATCHES "${part}${field}Version[ \t]+([0-9]+)")
        message(FATAL_ERROR "${BINARY}: no ${part}${field}Version")
      endif()
      list(APPEND version ${CMAKE_MATCH_1})
    endforeach()
    list(JOIN version . version)
    expect_same("${field} version in the PE header" "${version}"
      "${allowed_windows}")
  endforeach()
  message(STATUS "${BINARY}: OS and subsystem version ${allowed_windows}")
endfunction()

execute_process(COMMAND ${OBJDUMP} -p "${BINARY}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${BINARY}: ${errors}")
endif()
check_pe_imports("${dump}")
