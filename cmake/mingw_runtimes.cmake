# Gives every C and C++ target exactly one of GCC's two runtimes named in
# MINGW_GCC_RUNTIME_DIRS (cmake/i686-w64-mingw32.cmake), chosen by the
# target's property MINGW_THREAD_MODEL: "win32", with no thread runtime,
# for the module and the code linked into it, which create no thread; the
# posix model (winpthreads: std::thread, std::mutex) for every other
# target. A static library takes the model of its own property, so code
# linked into binaries of both models is built once per model; the
# headers and libraries of the two never meet in one binary.
# Included from CMakeLists.txt before any target.

set(_models ${MINGW_GCC_RUNTIME_DIRS})
while(_models)
  list(POP_FRONT _models model directory)
  if(model STREQUAL "win32")
    set(selected "$<STREQUAL:$<TARGET_PROPERTY:MINGW_THREAD_MODEL>,win32>")
    set(thread_flags "")
  else()
    set(selected "$<NOT:$<STREQUAL:$<TARGET_PROPERTY:MINGW_THREAD_MODEL>,win32>>")
    set(thread_flags ";-pthread")
  endif()
  add_compile_options(
    "$<$<AND:${selected},$<COMPILE_LANGUAGE:CXX>>:-nostdinc++;-isystem${directory}/include/c++;-isystem${directory}/include/c++/${MINGW_TRIPLET};-isystem${directory}/include/c++/backward>")
  # -B: the model's crtbegin.o and crtend.o; -L: its libgcc and libstdc++.
  add_link_options("$<${selected}:-B${directory}/;-L${directory}${thread_flags}>")
endwhile()
