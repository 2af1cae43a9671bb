# Runs mbhost on the example scenarios and on scenarios that must fail, each
# checked for its exit status and a line of its output. Under a crosscompile
# the emulator (Wine) runs mbhost.

set(MBHOST_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/run_mbhost.cmake)
string(REPLACE ";" "|" MBHOST_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")

# mbhost_test(NAME EXIT REGEX [NATIVE_ONLY] [INPUT FILE] ARGS...)
# NATIVE_ONLY: a check of mbhost's own logic, which gains nothing from a
# slow start under the emulator.
function(mbhost_test name exit_status regex)
  cmake_parse_arguments(PARSE_ARGV 3 T "NATIVE_ONLY" "INPUT" "")
  if(T_NATIVE_ONLY AND CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  string(REPLACE ";" "|" args "${T_UNPARSED_ARGUMENTS}")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      "-DEMULATOR=${MBHOST_EMULATOR}"
      "-DPROGRAM=$<TARGET_FILE:mbhost>"
      "-DARGS=${args}"
      "-DINPUT=${T_INPUT}"
      "-DEXPECT_EXIT=${exit_status}"
      "-DEXPECT_OUTPUT=${regex}"
      -P ${MBHOST_CHECK}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED emulator)
  endif()
endfunction()

file(GLOB MBHOST_EXAMPLES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/examples/*.scn)
foreach(example ${MBHOST_EXAMPLES})
  get_filename_component(stem ${example} NAME_WE)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${example})
  mbhost_test(mbhost_example_${stem} 0 "expect" run ${relative})
  mbhost_test(mbhost_example_${stem}_json 0 "\"passed\":true" NATIVE_ONLY
    --json run ${relative})
endforeach()

set(scenarios ${CMAKE_CURRENT_SOURCE_DIR}/scenarios)
mbhost_test(mbhost_describe 0 "\"MODBUS SERVER\".*Signature \"SHA:" describe)
mbhost_test(mbhost_syntax_error 2
  "syntax_error.scn:4: expected 'count N' on read.*syntax_error.scn:6: expected a word"
  run tests/scenarios/syntax_error.scn)
mbhost_test(mbhost_failed_expectation 1
  "failed_expectation.scn:8: expected 2 words: 1 2, got empty reply"
  run tests/scenarios/failed_expectation.scn)
# Standard input runs line by line: a bad line is reported and skipped.
mbhost_test(mbhost_stdin 2
  "<stdin>:3: read fc 3 unit 0 address 0 count 1.*<stdin>:5: expect empty reply -> ok"
  INPUT ${scenarios}/stdin.scn run -)
mbhost_test(mbhost_missing_module 2 "cannot load the module"
  --module no/such/MODBUS_SERVER.so describe)
mbhost_test(mbhost_missing_file 2 "cannot open no/such.scn" NATIVE_ONLY
  run no/such.scn)
mbhost_test(mbhost_unknown_command 2 "unknown command 'serve-me'" NATIVE_ONLY
  serve-me)
