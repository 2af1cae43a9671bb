# OpenSSL for mbhost's TLS: the system's shared libraries on Linux, so that
# the distribution's security updates reach it; on Windows, where there is
# no system OpenSSL, the static libraries that tools/install-deps builds
# with mingw-w64 from Debian's source. Either way the targets are
# OpenSSL::SSL and OpenSSL::Crypto. The module itself links neither.

if(WIN32)
  set(MODBUS_SERVER_MINGW_OPENSSL
    /var/cache/modbus-server/openssl-i686-w64-mingw32 CACHE PATH
    "OpenSSL built for i686-w64-mingw32 (include/, lib/libssl.a, lib/libcrypto.a)")
  set(_openssl ${MODBUS_SERVER_MINGW_OPENSSL})
  if(NOT EXISTS ${_openssl}/lib/libssl.a OR NOT EXISTS ${_openssl}/lib/libcrypto.a)
    message(FATAL_ERROR
      "no OpenSSL for i686-w64-mingw32 in ${_openssl}: run tools/install-deps, "
      "or set MODBUS_SERVER_MINGW_OPENSSL")
  endif()
  add_library(OpenSSL::Crypto STATIC IMPORTED)
  set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION ${_openssl}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${_openssl}/include
    # What the static libcrypto calls in Windows: sockets, the system
    # certificate store, and the screen as a seed source.
    INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32")
  add_library(OpenSSL::SSL STATIC IMPORTED)
  set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION ${_openssl}/lib/libssl.a
    INTERFACE_INCLUDE_DIRECTORIES ${_openssl}/include
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
  # OpenSSL's licence goes into the package beside the program that
  # carries OpenSSL's code (cmake/runtime_notices.cmake).
  set(MODBUS_SERVER_OPENSSL_LICENSE ${_openssl}/LICENSE.txt)
else()
  find_package(OpenSSL 3.0 REQUIRED)
endif()
