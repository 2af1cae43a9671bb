# modbus_server_system_headers(TARGET name HEADER file DIRECTORY dir
#   PACKAGE debian-package): an INTERFACE IMPORTED target for a header-only
# library from the system, found by its HEADER (such as boost/asio.hpp)
# under /usr/include, whose headers all sit in DIRECTORY (boost).
#
# A cross build searches only its sysroot, which holds none of these, so
# the headers are found on the build machine and reached through a
# directory of their own in the build tree that links to DIRECTORY only:
# adding /usr/include itself would bring in the build machine's C library
# headers.

function(modbus_server_system_headers)
  cmake_parse_arguments(PARSE_ARGV 0 lib "" "TARGET;HEADER;DIRECTORY;PACKAGE"
    "")
  string(MAKE_C_IDENTIFIER "${lib_DIRECTORY}" name)
  string(TOUPPER "MODBUS_SERVER_${name}_INCLUDE" variable)
  find_path(${variable} ${lib_HEADER} PATHS /usr/include
    NO_CMAKE_FIND_ROOT_PATH
    DOC "The directory that holds ${lib_HEADER} (Debian: ${lib_PACKAGE})")
  if(NOT ${variable})
    message(FATAL_ERROR "no ${lib_HEADER}: run tools/install-deps, or set "
      "${variable}")
  endif()
  set(include ${${variable}})
  if(CMAKE_CROSSCOMPILING)
    set(include ${CMAKE_BINARY_DIR}/${name}-include)
    file(MAKE_DIRECTORY ${include})
    if(NOT EXISTS ${include}/${lib_DIRECTORY})
      file(CREATE_LINK ${${variable}}/${lib_DIRECTORY}
        ${include}/${lib_DIRECTORY} SYMBOLIC)
    endif()
  endif()
  add_library(${lib_TARGET} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${lib_TARGET} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${include})
endfunction()
