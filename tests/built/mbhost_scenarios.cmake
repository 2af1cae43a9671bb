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
      "-DPROGRAM=${MODBUS_SERVER_CLIENT_MBHOST}"
      "-DARGS=${args}"
      "-DINPUT=${T_INPUT}"
      "-DEXPECT_EXIT=${exit_status}"
      "-DEXPECT_OUTPUT=${regex}"
      -P ${MBHOST_CHECK}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED emulator)
  endif()
  modbus_server_drives_shipped_files(${name})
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
# The device table's columns under the header's names.
mbhost_test(mbhost_describe 0
  "\"MODBUS SERVER\".* column8 +unusedColumns\\[0\\] .* unusedColumns\\[5\\].*Signature \"SHA:"
  describe)
mbhost_test(mbhost_syntax_error 2
  "syntax_error.scn:4: expected 'count N' on read.*syntax_error.scn:6: expected a word"
  run tests/built/scenarios/syntax_error.scn)
# What a write that stores nothing leaves behind, before and after the
# start, as the guide tells it. The dispatcher's suite checks the same
# logic under the emulator.
mbhost_test(mbhost_refused_writes 0
  "refused_writes.scn:[0-9]+: expect 2 words: 0 0 -> ok" NATIVE_ONLY
  run tests/built/scenarios/refused_writes.scn)
mbhost_test(mbhost_failed_expectation 1
  "failed_expectation.scn:8: expected 2 words: 1 2, got empty reply"
  run tests/built/scenarios/failed_expectation.scn)
# Standard input runs line by line: a bad line is reported and skipped.
mbhost_test(mbhost_stdin 2
  "<stdin>:3: read fc 3 unit 0 address 0 count 1.*<stdin>:5: expect empty reply -> ok"
  INPUT ${scenarios}/stdin.scn run -)
# Both versions are the build's version with its commit: mbhost's compiled
# in, the module's read from its version resource or version note.
string(REGEX REPLACE "([.+])" "\\\\\\1" version_regex
  "${MODBUS_SERVER_FULL_VERSION}")
mbhost_test(mbhost_version 0
  "^mbhost ${version_regex}.+MODBUS_SERVER ${version_regex} \\(" --version)
mbhost_test(mbhost_missing_module 2 "cannot load the module"
  --module no/such/MODBUS_SERVER.so describe)
mbhost_test(mbhost_missing_file 2 "cannot open no/such.scn" NATIVE_ONLY
  run no/such.scn)
# Damaged module files, a bare module name and an empty --module. The
# files are cut from the built module, never a signed one: a cut at the
# tail of a signed DLL takes its signature, which loading never reads.
add_test(NAME mbhost_module_path
  COMMAND ${CMAKE_COMMAND}
    "-DEMULATOR=${MBHOST_EMULATOR}"
    "-DPROGRAM=${MODBUS_SERVER_CLIENT_MBHOST}"
    "-DMODULE=$<TARGET_FILE:MODBUS_SERVER>"
    "-DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/module_path_test"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/module_path_test.cmake)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set_tests_properties(mbhost_module_path PROPERTIES
    FIXTURES_REQUIRED emulator)
endif()
modbus_server_drives_shipped_files(mbhost_module_path)
mbhost_test(mbhost_unknown_command 2 "unknown command 'serve-me'" NATIVE_ONLY
  serve-me)

# The serve command's refusals of bad usage and of what it cannot start.
mbhost_test(mbhost_serve_help 0 "usage: mbhost .*serve" serve --help)
# The help comes from the table of options: a name and value that just fit
# before the help's column, one too long for it, and a flag.
mbhost_test(mbhost_serve_help_layout 0
  "\n  --tls-client-ca FILE every client must present.*\n  --role NAME=PERMISSIONS\n                       what a client whose.*\n  --quiet              no log line"
  NATIVE_ONLY serve --help)
# mbhost's own usage, with its options from their table too.
mbhost_test(mbhost_help 0
  "^usage: mbhost \\[--module PATH\\] \\[--json\\] COMMAND \\.\\.\\.\n.*\noptions:\n  --module PATH  the module to load .*\n  --json         one JSON"
  NATIVE_ONLY --help)
mbhost_test(mbhost_serve_missing_value 2 "--port needs a value"
  serve --port)
mbhost_test(mbhost_serve_bad_port 2 "--port 65536: not a number"
  serve --port 65536)
mbhost_test(mbhost_serve_bad_word 2 "--update-time-ms 15x: not a number"
  serve --update-time-ms 15x)
mbhost_test(mbhost_serve_unknown_option 2 "unknown option --frobnicate"
  serve --frobnicate 1)
mbhost_test(mbhost_serve_missing_module 2 "cannot load the module"
  --module no/such/MODBUS_SERVER.so serve --port 0)
mbhost_test(mbhost_serve_bad_bind 2
  "--bind example.org: not an IPv4 or IPv6 address, nor localhost"
  serve --bind example.org --port 0)
# An IPv4 address seen through IPv6 is refused with the IPv4 form to give:
# taken as that address, ::ffff:0:0 listened on every IPv4 address.
mbhost_test(mbhost_serve_mapped_bind 2
  "--bind ::ffff:0:0: an IPv4 address seen through IPv6; to listen on IPv4, give --bind 0.0.0.0 \\(see --help"
  NATIVE_ONLY serve --bind ::ffff:0:0 --port 0)
mbhost_test(mbhost_serve_mapped_dotted_bind 2
  "--bind ::FFFF:127.0.0.1: an IPv4 address seen through IPv6; to listen on IPv4, give --bind 127.0.0.1 \\(see --help"
  NATIVE_ONLY serve --bind ::FFFF:127.0.0.1 --port 0)
# An address that starts with 0 is that address, not every address.
mbhost_test(mbhost_serve_zero_bind 2 "cannot listen on 0.1.2.3:0"
  serve --bind 0.1.2.3 --port 0)
mbhost_test(mbhost_serve_allow_past_prefix 2
  "--allow 10.1.0.0/8: bits are set past the prefix \\(did you mean 10.0.0.0/8"
  serve --allow 10.1.0.0/8 --port 0)
mbhost_test(mbhost_serve_allow_long_prefix 2
  "--allow ::1/129: the prefix length must be a number from 0 to 128"
  serve --allow ::1/129 --port 0)
mbhost_test(mbhost_serve_too_many_connections 2
  "--max-connections 65537: not a number from 1 to 65536"
  NATIVE_ONLY serve --max-connections 65537 --port 0)
mbhost_test(mbhost_serve_no_connections 2
  "--max-connections 0: not a number from 1 to 65536"
  NATIVE_ONLY serve --max-connections 0 --port 0)
# The most connections pass the options: serve gets as far as listening.
mbhost_test(mbhost_serve_most_connections 2 "cannot listen on 192.0.2.1"
  NATIVE_ONLY serve --max-connections 65536 --bind 192.0.2.1 --port 0)
# An address that this machine does not have.
mbhost_test(mbhost_serve_foreign_bind 2 "cannot listen on 192.0.2.1"
  serve --bind 192.0.2.1 --port 0)
mbhost_test(mbhost_serve_failed_preload 2
  "--preload tests/built/scenarios/failed_expectation.scn: an expectation failed"
  serve --port 0 --preload tests/built/scenarios/failed_expectation.scn)
