# Runs mbhost once and checks its exit status and its output (stdout and
# stderr together) against a regular expression. Lists come "|"-separated.
#   -DEMULATOR= -DPROGRAM= -DARGS= -DINPUT= -DEXPECT_EXIT= -DEXPECT_OUTPUT=

string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")
set(input_option)
if(INPUT)
  set(input_option INPUT_FILE ${INPUT})
endif()
execute_process(
  COMMAND ${emulator} ${PROGRAM} ${args}
  ${input_option}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 120)
set(all "${out}${err}")
if(NOT "${status}" STREQUAL "${EXPECT_EXIT}")
  message(FATAL_ERROR "exit status ${status}, expected ${EXPECT_EXIT}\n${all}")
endif()
if(NOT all MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "output does not match '${EXPECT_OUTPUT}':\n${all}")
endif()
message("${all}")
