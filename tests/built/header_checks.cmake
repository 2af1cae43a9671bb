# The public headers as hosts compile them: by GCC and by clang (for this
# build's platform), as C99 and as C++20, with -Wall -Wextra -Wpedantic
# -Werror, with and without the names of release 1.0. On 32-bit Windows,
# also the header's convention for a returned record against the DLL, with
# a caller compiled by each of the two compilers. Included from
# tests/built/CMakeLists.txt.

if(CMAKE_CROSSCOMPILING)
  set(header_gcc ${MINGW_TRIPLET}-gcc)
  set(header_clang ${CMAKE_C_COMPILER} --target=${MINGW_TRIPLET}
    --sysroot=${CMAKE_SYSROOT})
else()
  find_program(HEADER_GCC gcc)
  find_program(HEADER_CLANG NAMES clang clang-16 clang-14)
  set(header_gcc ${HEADER_GCC})
  set(header_clang ${HEADER_CLANG})
endif()
set(header_warnings -Wall -Wextra -Wpedantic -Werror)

# The header compiles the same in every build: a build that ships leaves
# these to the others.
if(NOT MODBUS_SERVER_SHIPPING)
  foreach(compiler gcc clang)
    if(NOT header_${compiler})
      message(STATUS "no ${compiler}: the header is not checked with it")
      continue()
    endif()
    foreach(language c99 c++20)
      if(language STREQUAL c99)
        set(language_flags -x c -std=c99)
      else()
        set(language_flags -x c++ -std=c++20)
      endif()
      foreach(names 1_0_names no_1_0_names)
        set(names_flags "")
        if(names STREQUAL no_1_0_names)
          set(names_flags -DKALVORA_NO_1_0_NAMES)
        endif()
        string(REPLACE "+" "x" test_language ${language})
        add_test(NAME header_${compiler}_${test_language}_${names}
          COMMAND ${header_${compiler}} -fsyntax-only ${header_warnings}
            ${language_flags} ${names_flags} -I${PROJECT_SOURCE_DIR}/include
            ${CMAKE_CURRENT_SOURCE_DIR}/header_use.c)
      endforeach()
    endforeach()
  endforeach()
endif()

if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(convention_source ${CMAKE_CURRENT_SOURCE_DIR}/header_return_convention.c)
  # The build's own compiler, clang.
  add_executable(header_return_convention_clang ${convention_source})
  set_target_properties(header_return_convention_clang PROPERTIES
    C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_include_directories(header_return_convention_clang PRIVATE
    ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(header_return_convention_clang PRIVATE -O0)
  add_dependencies(header_return_convention_clang MODBUS_SERVER)
  modbus_server_add_test(header_return_convention_clang
    "${MODBUS_SERVER_TEST_MODULE}")
  # And mingw's GCC, which reads the header's GCC branch.
  set(convention_gcc ${CMAKE_CURRENT_BINARY_DIR}/header_return_convention_gcc.exe)
  add_custom_command(OUTPUT ${convention_gcc}
    COMMAND ${header_gcc} -std=c99 -O0 ${header_warnings} -static
      -I${PROJECT_SOURCE_DIR}/include ${convention_source} -o ${convention_gcc}
    DEPENDS ${convention_source} ${PROJECT_SOURCE_DIR}/include/modbus_server/exports.h
    COMMENT "Building the return-convention check with ${header_gcc}"
    VERBATIM)
  add_custom_target(header_return_convention_gcc ALL DEPENDS ${convention_gcc})
  add_test(NAME header_return_convention_gcc
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${convention_gcc}
      "${MODBUS_SERVER_TEST_MODULE}")
  set_tests_properties(header_return_convention_gcc PROPERTIES
    FIXTURES_REQUIRED emulator)
endif()
