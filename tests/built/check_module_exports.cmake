cmake_minimum_required(VERSION 3.25)

# Checks the built module's export table: exactly the 15 names, on Windows
# with ordinals 1 to 15 in this order; and on Windows that the DLL imports
# exactly the functions of the allow-list IMPORTS (module_imports.txt)
# and that its PE header states the list's Windows version.
#
# cmake -DMODULE=<path> -DTOOL=<objdump or nm> -DFORMAT=<pe|elf>
#       [-DIMPORTS=<allow-list>] -P check_module_exports.cmake

set(expected_exports
  KALVORA_DRV_CloseDevice
  KALVORA_DRV_GetAttributeEx
  KALVORA_DRV_GetDeviceTableEx
  KALVORA_DRV_InitEx
  KALVORA_DRV_InputFilter
  KALVORA_DRV_OutputFilter
  KALVORA_DRV_PARAMETER_ENABLE
  KALVORA_DRV_StartDevice
  KALVORA_DRV_TIMEOUT_COMBO_DATA
  KALVORA_DRV_TIMEOUT_COMBO_NO
  KALVORA_DRV_TIMEOUT_DESCRIPTION
  KALVORA_DRV_TURN_AROUND_DESCRIPTION
  KALVORA_DRV_TURN_AROUND_LINE_DATA
  KALVORA_DRV_TURN_AROUND_TYPE
  ___kalvora_sha_sign
)
foreach(variable MODULE TOOL FORMAT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_module_exports: ${variable} is not set")
  endif()
endforeach()
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "check_module_exports: no module at ${MODULE}")
endif()

function(run_tool output_variable)
  execute_process(COMMAND ${TOOL} ${ARGN} "${MODULE}"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed on ${MODULE}: ${errors}")
  endif()
  set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()

function(expect_same what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    string(REPLACE ";" "\n  " actual_lines "${actual}")
    string(REPLACE ";" "\n  " expected_lines "${expected}")
    message(FATAL_ERROR "${MODULE}: wrong ${what}.\nExpected:\n  "
      "${expected_lines}\nFound:\n  ${actual_lines}")
  endif()
endfunction()

# PE: "Ordinal Base N", then under "[Ordinal/Name Pointer] Table" one line
# "[index] name" per named export, whose ordinal is base + index.
function(check_pe)
  run_tool(dump -p)
  if(NOT dump MATCHES "Ordinal Base[ \t]+([0-9]+)")
    message(FATAL_ERROR "${MODULE}: no export table")
  endif()
  set(base ${CMAKE_MATCH_1})
  if(NOT dump MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "${MODULE}: no export address table size")
  endif()
  expect_same("number of exported addresses" "${CMAKE_MATCH_1}" "0000000f")
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" names
    "${dump}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${names}")
  set(found "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" _ "${entry}")
    math(EXPR ordinal "${base} + ${CMAKE_MATCH_1}")
    list(APPEND found "${ordinal} ${CMAKE_MATCH_2}")
  endforeach()
  list(SORT found COMPARE NATURAL)
  set(expected "")
  set(ordinal 1)
  foreach(name IN LISTS expected_exports)
    list(APPEND expected "${ordinal} ${name}")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  expect_same("exports (ordinal name)" "${found}" "${expected}")

  check_pe_imports("${dump}")
  message(STATUS "${MODULE}: 15 exports, ordinals 1 to 15")
endfunction()

# The allow-list: "windows MAJOR.MINOR" and "DLL FUNCTION" lines, "#"
# comments. Sets allowed_imports ("dll function", the DLL in lower case)
# and allowed_windows in the caller.
function(read_allow_list)
  if(NOT EXISTS "${IMPORTS}")
    message(FATAL_ERROR "check_module_exports: no allow-list at ${IMPORTS}")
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
  if(imported STREQUAL "")
    message(FATAL_ERROR "${MODULE}: no import table found")
  endif()
  set(unlisted ${imported})
  list(REMOVE_ITEM unlisted ${allowed_imports})
  set(gone ${allowed_imports})
  list(REMOVE_ITEM gone ${imported})
  if(unlisted OR gone)
    string(REPLACE ";" "\n  " unlisted "${unlisted}")
    string(REPLACE ";" "\n  " gone "${gone}")
    message(FATAL_ERROR "${MODULE}: its imports and ${IMPORTS} differ.\n"
      "Imported, not in the list (check that each is on Windows "
      "${allowed_windows}, then add it with what pulls it in):\n  "
      "${unlisted}\nIn the list, no longer imported (remove):\n  ${gone}")
  endif()
  list(LENGTH imported count)
  message(STATUS "${MODULE}: imports the ${count} functions of ${IMPORTS}")

  foreach(field OSystem Subsystem)
    set(version "")
    foreach(part Major Minor)
      if(NOT dump MATCHES "${part}${field}Version[ \t]+([0-9]+)")
        message(FATAL_ERROR "${MODULE}: no ${part}${field}Version")
      endif()
      list(APPEND version ${CMAKE_MATCH_1})
    endforeach()
    list(JOIN version . version)
    expect_same("${field} version in the PE header" "${version}"
      "${allowed_windows}")
  endforeach()
  message(STATUS "${MODULE}: OS and subsystem version ${allowed_windows}")
endfunction()

# ELF: every defined dynamic symbol, one "address type name" per line.
function(check_elf)
  run_tool(symbols -D --defined-only)
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(found "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND found "${name}")
  endforeach()
  list(SORT found)
  set(expected ${expected_exports})
  list(SORT expected)
  expect_same("defined dynamic symbols" "${found}" "${expected}")
  message(STATUS "${MODULE}: exactly the 15 exports")
endfunction()

if(FORMAT STREQUAL "pe")
  check_pe()
elseif(FORMAT STREQUAL "elf")
  check_elf()
else()
  message(FATAL_ERROR "check_module_exports: FORMAT must be pe or elf")
endif()
