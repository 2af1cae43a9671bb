cmake_minimum_required(VERSION 3.25)

# Checks the built module's export table: exactly the 15 names, on Windows
# with ordinals 1 to 15 in this order. (Its imports: check_pe_imports.cmake.)
#
# cmake -DMODULE=<path> -DTOOL=<objdump or nm> -DFORMAT=<pe|elf>
#       -P check_module_exports.cmake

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
  message(STATUS "${MODULE}: 15 exports, ordinals 1 to 15")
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
