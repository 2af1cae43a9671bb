# Boost.Beast over Boost.Asio, header-only, from the system (Debian's
# libboost-dev, 1.74): the console's HTTP server. Boost.System is
# header-only there too. The target is Boost::beast_headers.
#
# A cross build searches only its sysroot, which holds no Boost, so the
# headers are found on the build machine and reached through a directory of
# their own in the build tree, as for Asio (cmake/asio.cmake).

find_path(MODBUS_SERVER_BOOST_INCLUDE boost/beast.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  DOC "The directory that holds boost/beast.hpp (Debian: libboost-dev)")
if(NOT MODBUS_SERVER_BOOST_INCLUDE)
  message(FATAL_ERROR "no Boost.Beast (boost/beast.hpp): run "
    "tools/install-deps, or set MODBUS_SERVER_BOOST_INCLUDE")
endif()

add_library(Boost::beast_headers INTERFACE IMPORTED)
set(_beast_include ${MODBUS_SERVER_BOOST_INCLUDE})
if(CMAKE_CROSSCOMPILING)
  set(_beast_include ${CMAKE_BINARY_DIR}/beast-include)
  file(MAKE_DIRECTORY ${_beast_include})
  if(NOT EXISTS ${_beast_include}/boost)
    file(CREATE_LINK ${MODBUS_SERVER_BOOST_INCLUDE}/boost
      ${_beast_include}/boost SYMBOLIC)
  endif()
endif()
set_target_properties(Boost::beast_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_beast_include}
  INTERFACE_COMPILE_DEFINITIONS "BOOST_ASIO_NO_DEPRECATED")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set_property(TARGET Boost::beast_headers APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS
    BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
endif()
if(WIN32)
  set_property(TARGET Boost::beast_headers APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS _WIN32_WINNT=0x0600 BOOST_ASIO_HAS_THREADS)
  set_property(TARGET Boost::beast_headers APPEND PROPERTY
    INTERFACE_LINK_LIBRARIES ws2_32 mswsock)
endif()
