# What the scripts that drive `mbhost serve` need: the system's python3
# with pymodbus, and how a script runs the Windows build under the
# emulator. Included from tests/clients/CMakeLists.txt.

# Debian's pymodbus lives beside the system's python3, which need not be
# the first python3 on the PATH.
find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT SYSTEM_PYTHON3)
  find_program(SYSTEM_PYTHON3 python3)
endif()
set(MODBUS_SERVER_HAVE_PYMODBUS OFF CACHE INTERNAL "")
if(SYSTEM_PYTHON3)
  execute_process(COMMAND ${SYSTEM_PYTHON3} -c "import pymodbus.client"
    RESULT_VARIABLE pymodbus_missing OUTPUT_QUIET ERROR_QUIET)
  if(pymodbus_missing EQUAL 0)
    set(MODBUS_SERVER_HAVE_PYMODBUS ON CACHE INTERNAL "")
  endif()
endif()

# modbus_server_serve_test_properties(NAME): under an emulator, the test
# gets mbhost's command in MBHOST_LAUNCHER and stops it with SIGINT, which
# Wine turns into the console's Ctrl-C, once the emulator is ready.
function(modbus_server_serve_test_properties name)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE ";" "\\;" launcher "${CMAKE_CROSSCOMPILING_EMULATOR}")
    set_property(TEST ${name} APPEND PROPERTY
      ENVIRONMENT "MBHOST_LAUNCHER=${launcher}" MBHOST_STOP_SIGNAL=INT)
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED emulator)
  endif()
endfunction()
