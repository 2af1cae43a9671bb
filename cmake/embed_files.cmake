# modbus_server_embed_files(TARGET target OUTPUT file.cc HEADER header
#     NAMESPACE ns FUNCTION name FILES file...)
# Generates file.cc, a C++ source that defines `std::span<const
# EmbeddedFile> ns::name()` over the bytes of the files, and adds it to
# TARGET's sources. HEADER, included as given, declares EmbeddedFile (path,
# contentType, bytes) and the function. Each file is served under "/" and
# its name, with the content type of its extension. The source is written
# at build time by this file run as a script (cmake -P, nothing beyond
# CMake), and again whenever one of the files changes.
set(MODBUS_SERVER_EMBED_FILES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(modbus_server_embed_files)
  cmake_parse_arguments(PARSE_ARGV 0 embed ""
    "TARGET;OUTPUT;HEADER;NAMESPACE;FUNCTION" "FILES")
  foreach(argument TARGET OUTPUT HEADER NAMESPACE FUNCTION FILES)
    if(NOT embed_${argument})
      message(FATAL_ERROR "modbus_server_embed_files: ${argument} is missing")
    endif()
  endforeach()
  cmake_path(ABSOLUTE_PATH embed_OUTPUT
    BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(files "")
  foreach(file IN LISTS embed_FILES)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${file})
  endforeach()
  # The list travels to the script with "|" between the files.
  list(JOIN files "|" joined)
  add_custom_command(OUTPUT ${embed_OUTPUT}
    COMMAND ${CMAKE_COMMAND} "-DEMBED_OUTPUT=${embed_OUTPUT}"
      "-DEMBED_HEADER=${embed_HEADER}" "-DEMBED_NAMESPACE=${embed_NAMESPACE}"
      "-DEMBED_FUNCTION=${embed_FUNCTION}" "-DEMBED_FILES=${joined}"
      -P ${MODBUS_SERVER_EMBED_FILES_SCRIPT}
    DEPENDS ${files} ${MODBUS_SERVER_EMBED_FILES_SCRIPT}
    COMMENT "Embedding ${embed_FUNCTION}'s files"
    VERBATIM)
  target_sources(${embed_TARGET} PRIVATE ${embed_OUTPUT})
endfunction()

# The content type of a file, from its extension.
function(modbus_server_embedded_content_type file out)
  cmake_path(GET file EXTENSION LAST_ONLY extension)
  string(TOLOWER "${extension}" extension)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(extension STREQUAL ".png")
    set(type "image/png")
  else()
    message(FATAL_ERROR "embed_files: no content type for ${file}")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

# Run as a script: writes EMBED_OUTPUT. Each file's bytes become a string
# literal of \xHH escapes; an escape always meets the next backslash, so
# none runs on into the byte after it.
string(REPLACE "|" ";" files "${EMBED_FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
  cmake_path(GET file FILENAME name)
  modbus_server_embedded_content_type("${file}" type)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" length)
  if(length EQUAL 0)
    message(FATAL_ERROR "embed_files: ${file} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  # 32 bytes a line.
  string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 32 line)
  string(REGEX REPLACE "(${line})" "\\1\"\n    \"" escaped "${escaped}")
  math(EXPR size "${length} / 2")
  string(APPEND arrays
    "// ${name}, ${size} bytes.\nconstexpr char file${index}[] =\n    \"${escaped}\";\n")
  string(APPEND entries
    "    {\"/${name}\", \"${type}\", {file${index}, sizeof file${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated at build time by cmake/embed_files.cmake; not edited.
#include \"${EMBED_HEADER}\"

namespace ${EMBED_NAMESPACE} {
namespace {

${arrays}
constexpr EmbeddedFile files[] = {
${entries}};

}  // namespace

std::span<const EmbeddedFile> ${EMBED_FUNCTION}() { return files; }

}  // namespace ${EMBED_NAMESPACE}
")
file(WRITE "${EMBED_OUTPUT}" "${text}")
