# Cross-builds the 32-bit Windows DLL and its tests with clang and lld 16
# for i686-w64-mingw32, against mingw-w64's C runtime and GCC 12's libgcc
# and libstdc++, and runs the tests under Wine. clang, because only clang
# writes the CodeView debug information that a PDB holds; 16, because
# lld 14 numbers a DLL's exports from ordinal base 0 and clang 14 writes
# its command line, with the build tree's paths, into the PDB.
#
# GCC ships its runtime twice, once per thread model: "posix" (over
# winpthreads, with std::thread) and "win32" (no thread runtime).
# cmake/mingw_runtimes.cmake, which CMakeLists.txt includes when
# MINGW_GCC_RUNTIME_DIRS is set, gives each target exactly one of them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLET})
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${MINGW_TRIPLET}-objdump)
set(CMAKE_OBJCOPY ${MINGW_TRIPLET}-objcopy)
set(CMAKE_STRIP ${MINGW_TRIPLET}-strip)

# mingw-w64's headers and libraries only; without a sysroot clang would
# also search the build machine's /usr/include and /usr/lib.
set(CMAKE_SYSROOT /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC's runtime directories by thread model: libstdc++'s headers, libgcc,
# libstdc++ and the crtbegin.o that registers a binary's unwind tables
# with libgcc's unwinder. clang does not find Debian's "12-posix" and
# "12-win32" by itself.
set(MINGW_GCC_RUNTIME_DIRS
  posix /usr/lib/gcc/${MINGW_TRIPLET}/12-posix
  win32 /usr/lib/gcc/${MINGW_TRIPLET}/12-win32)

# Which runtime a target links is only known per target, so CMake's own
# checks compile without linking.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# libgcc, libstdc++ (and for the posix model winpthread) go into every
# binary, so neither the DLL nor a test program needs a runtime DLL beside
# it.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -fuse-ld=lld-16")
endforeach()

# Test programs run under Wine (see tools/wine-run), in one prefix that
# every Windows build of the source tree shares, build/wineprefix: making a
# prefix takes a while, and the programs leave nothing in it that another
# build's tests read.
get_filename_component(_modbus_server_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(MODBUS_SERVER_WINEPREFIX "${_modbus_server_root}/build/wineprefix"
  CACHE PATH "The Wine prefix that the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${_modbus_server_root}/tools/wine-run;${MODBUS_SERVER_WINEPREFIX}")
