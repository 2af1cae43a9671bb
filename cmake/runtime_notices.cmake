# The notices of the runtimes linked into the Windows binaries, which go
# into the package under licenses/: mingw-w64's C runtime, import
# libraries and winpthreads, GCC's libgcc and libstdc++ (under the GPL 3
# with the GCC Runtime Library Exception), and OpenSSL in mbhost.exe.
#
# Each notice is taken at build time from the installed Debian package
# that the linked archives come from (OpenSSL's from the source that
# tools/install-deps built it from), not kept in the tree: so it is always
# the notice of the very version linked in, and the tree holds no copy of
# another project's texts to fall out of date. Debian's copyright file of
# a package is its full notice: every copyright holder and licence of
# the sources, with the licences' texts.
#
# The link of the DLL and of mbhost.exe each writes a map, NAME.map beside
# the binary, that names every archive and object that gave it code; the
# test runtime_notices (tests/built/shipping_tests.cmake) checks each one
# of them against the names below. Included from cmake/packaging.cmake on
# Windows.

# modbus_server_link_map(TARGET): the link of TARGET writes its map as
# NAME.map beside its file, named relative to the top of the build tree
# where Ninja links, so that the link's command line, which the PDB
# records, is the same in any build tree.
function(modbus_server_link_map target)
  set(map "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map")
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(map "$<PATH:RELATIVE_PATH,${map},${CMAKE_BINARY_DIR}>")
  endif()
  target_link_options(${target} PRIVATE "LINKER:--Xlink=-map:${map}")
endfunction()
modbus_server_link_map(MODBUS_SERVER)
modbus_server_link_map(mbhost)

# modbus_server_runtime_notice(NOTICE SOURCE LINKED...): ships the file
# SOURCE as licenses/NOTICE, the notice of the archives and objects named
# LINKED as the link maps name them (an archive without its .a). Adds
# "LINKED=licenses/NOTICE" for each to the global property
# MODBUS_SERVER_RUNTIME_NOTICES, and licenses/NOTICE to
# MODBUS_SERVER_RUNTIME_NOTICE_FILES.
function(modbus_server_runtime_notice notice source)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "no ${source}, the notice of ${ARGN}: install the "
      "package that holds it (tools/install-deps win32-release)")
  endif()
  install(FILES "${source}" DESTINATION licenses RENAME ${notice})
  set_property(GLOBAL APPEND PROPERTY MODBUS_SERVER_RUNTIME_NOTICE_FILES
    licenses/${notice})
  foreach(linked IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY MODBUS_SERVER_RUNTIME_NOTICES
      "${linked}=licenses/${notice}")
  endforeach()
endfunction()

# mingw-w64: the start-up objects, the C runtime, winpthreads (linked as
# libpthread) and the import libraries of the system DLLs.
modbus_server_runtime_notice(mingw-w64-copyright.txt
  /usr/share/doc/mingw-w64-i686-dev/copyright
  crt2.o dllcrt2.o libmingw32 libmingwex libmsvcrt libpthread
  libadvapi32 libkernel32 libmswsock libuser32 libversion libws2_32)
# GCC: crtbegin.o and crtend.o, which register the unwind tables, libgcc
# and libstdc++. The copyright file holds the exception's text and refers
# to the GPL's, which Windows has nowhere else.
set(gcc_runtime crtbegin.o crtend.o libgcc libgcc_eh libstdc++)
modbus_server_runtime_notice(GCC-copyright.txt
  /usr/share/doc/gcc-mingw-w64-base/copyright ${gcc_runtime})
modbus_server_runtime_notice(GPL-3.txt /usr/share/common-licenses/GPL-3
  ${gcc_runtime})
# OpenSSL, in mbhost.exe for its TLS.
modbus_server_runtime_notice(OpenSSL-LICENSE.txt
  "${MODBUS_SERVER_OPENSSL_LICENSE}" libssl libcrypto)
