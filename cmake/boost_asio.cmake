# Boost.Asio and Boost.Beast, header-only, from the system's Boost (Debian's
# libboost-dev): the front end's event loops, sockets and timers, over
# epoll on Linux and I/O completion ports on Windows, and the console's
# HTTP. Their error codes are Boost.System's, header-only as well, so no
# Boost library is linked. The target is Boost::AsioHeaders.

include(${CMAKE_CURRENT_LIST_DIR}/system_headers.cmake)
modbus_server_system_headers(TARGET Boost::AsioHeaders
  HEADER boost/asio.hpp DIRECTORY boost PACKAGE libboost-dev)
set_target_properties(Boost::AsioHeaders PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS BOOST_ASIO_NO_DEPRECATED)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Boost.Asio looks for clang's coroutines under libc++'s old
  # <experimental/coroutine>; with libstdc++ they are C++20's <coroutine>.
  set_property(TARGET Boost::AsioHeaders APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS
    BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
endif()
if(WIN32)
  # Windows Vista's socket and completion-port calls; Winsock 2 and its
  # extensions (AcceptEx). And threads, stated rather than left to
  # detection: Boost.Asio takes them from Boost.Config, which finds them
  # in mingw-w64's libstdc++, or else from the compiler's _MT, which clang
  # does not define; without them Asio would lock nothing, and its timer
  # thread could not start.
  set_property(TARGET Boost::AsioHeaders APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS _WIN32_WINNT=0x0600 BOOST_ASIO_HAS_THREADS)
  set_property(TARGET Boost::AsioHeaders APPEND PROPERTY
    INTERFACE_LINK_LIBRARIES ws2_32 mswsock)
endif()

# clang 14 cannot place UBSan's function-type check data beside the parts
# of a split coroutine ("Cannot represent a difference across sections"),
# and Asio's and Beast's users are coroutines: under clang 14's UBSan they
# go without that one check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
    AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15
    AND CMAKE_CXX_FLAGS MATCHES "undefined")
  set_property(TARGET Boost::AsioHeaders APPEND PROPERTY
    INTERFACE_COMPILE_OPTIONS -fno-sanitize=function)
endif()
