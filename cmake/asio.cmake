# Asio, standalone and header-only, from the system (Debian's libasio-dev):
# the front end's event loops, sockets and timers, over epoll on Linux and
# I/O completion ports on Windows. The target is Asio::Asio.
#
# A cross build searches only its sysroot, which holds no Asio, so the
# headers are found on the build machine and reached through a directory of
# their own in the build tree: adding /usr/include itself would bring in the
# build machine's C library headers.

find_path(MODBUS_SERVER_ASIO_INCLUDE asio.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  DOC "The directory that holds asio.hpp (Debian: libasio-dev)")
if(NOT MODBUS_SERVER_ASIO_INCLUDE)
  message(FATAL_ERROR "no Asio (asio.hpp): run tools/install-deps, "
    "or set MODBUS_SERVER_ASIO_INCLUDE")
endif()

add_library(Asio::Asio INTERFACE IMPORTED)
set(_asio_include ${MODBUS_SERVER_ASIO_INCLUDE})
if(CMAKE_CROSSCOMPILING)
  set(_asio_include ${CMAKE_BINARY_DIR}/asio-include)
  file(MAKE_DIRECTORY ${_asio_include})
  file(CREATE_LINK ${MODBUS_SERVER_ASIO_INCLUDE}/asio.hpp
    ${_asio_include}/asio.hpp SYMBOLIC)
  file(CREATE_LINK ${MODBUS_SERVER_ASIO_INCLUDE}/asio
    ${_asio_include}/asio SYMBOLIC)
endif()
set_target_properties(Asio::Asio PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_asio_include}
  INTERFACE_COMPILE_DEFINITIONS ASIO_NO_DEPRECATED)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Asio looks for clang's coroutines under libc++'s old
  # <experimental/coroutine>; with libstdc++ they are C++20's <coroutine>.
  set_property(TARGET Asio::Asio APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
    ASIO_HAS_CO_AWAIT ASIO_HAS_STD_COROUTINE)
endif()
if(WIN32)
  # Windows Vista's socket and completion-port calls; Winsock 2 and its
  # extensions (AcceptEx). And threads: Asio takes a Windows runtime to be
  # thread-safe only where the compiler defines _MT, which clang does not,
  # and would otherwise lock nothing and start no thread of its own.
  set_property(TARGET Asio::Asio APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
    _WIN32_WINNT=0x0600 ASIO_HAS_THREADS)
  set_property(TARGET Asio::Asio APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ws2_32 mswsock)
endif()
