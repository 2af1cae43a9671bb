# mbhost's handling of the module path, from the outside: copies of the
# built module cut short, an empty file, a directory and an empty --module
# are refused with exit status 2 before the platform loader sees them, and a
# bare file name is the file in the current directory, never a library
# search (LD_LIBRARY_PATH points at the real module to show that).
#   -DEMULATOR= -DPROGRAM= -DMODULE= -DWORKDIR=

string(REPLACE "|" ";" emulator "${EMULATOR}")
get_filename_component(extension "${MODULE}" LAST_EXT)
get_filename_component(module_dir "${MODULE}" DIRECTORY)
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}/empty")
file(SIZE "${MODULE}" size)
file(COPY_FILE "${MODULE}" "${WORKDIR}/copy${extension}")
file(TOUCH "${WORKDIR}/nothing${extension}")
math(EXPR half "${size} / 2")
# All but the end that no header need name: lld pads a DLL that keeps its
# symbols to its file alignment of 512 bytes.
if(extension STREQUAL ".dll")
  math(EXPR all_but_the_tail "${size} - 512")
else()
  math(EXPR all_but_the_tail "${size} - 1")
endif()
foreach(length 64 4096 ${half} ${all_but_the_tail})
  execute_process(COMMAND head -c ${length} "${MODULE}"
    OUTPUT_FILE "${WORKDIR}/cut${length}${extension}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot cut the module to ${length} bytes")
  endif()
endforeach()

set(failures 0)
# check(DIRECTORY EXIT REGEX ARGS...): one run of mbhost in DIRECTORY.
function(check directory exit_status regex)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${module_dir}"
      ${emulator} ${PROGRAM} ${ARGN}
    WORKING_DIRECTORY "${directory}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 120)
  set(all "${out}${err}")
  if(NOT "${status}" STREQUAL "${exit_status}" OR NOT all MATCHES "${regex}")
    message(SEND_ERROR "mbhost ${ARGN} in ${directory}: exit status "
      "${status}, expected ${exit_status} and '${regex}':\n${all}")
  else()
    string(REGEX MATCH "[^\n]*" first_line "${all}")
    message("ok: mbhost ${ARGN}: ${first_line}")
  endif()
endfunction()

foreach(length 64 4096 ${half} ${all_but_the_tail})
  check("${WORKDIR}" 2 "cannot load the module .*: damaged or cut short"
    --module cut${length}${extension} describe)
endforeach()
check("${WORKDIR}" 2 "not a shared library"
  --module ./nothing${extension} describe)
check("${WORKDIR}" 2 "not a regular file" --module empty describe)
# A list drops empty words, so this one is spelt out.
execute_process(COMMAND ${emulator} ${PROGRAM} --module "" describe
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 2 OR NOT err MATCHES "--module needs a PATH")
  message(SEND_ERROR "mbhost --module '': exit status ${status}: ${err}")
endif()
check("${WORKDIR}" 0 "MODBUS SERVER" --module copy${extension} describe)
get_filename_component(module_name "${MODULE}" NAME)
check("${WORKDIR}/empty" 2 "cannot load the module ${module_name}"
  --module ${module_name} describe)
