# nlohmann's JSON, header-only, from the system (Debian's
# nlohmann-json3-dev): the console's JSON. The target is
# nlohmann_json::nlohmann_json. A cross build reaches the build machine's
# headers through a directory of their own, as for Asio (cmake/boost_asio.cmake).

find_path(MODBUS_SERVER_JSON_INCLUDE nlohmann/json.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  DOC "The directory that holds nlohmann/json.hpp (Debian: nlohmann-json3-dev)")
if(NOT MODBUS_SERVER_JSON_INCLUDE)
  message(FATAL_ERROR "no nlohmann/json.hpp: run tools/install-deps, "
    "or set MODBUS_SERVER_JSON_INCLUDE")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set(_json_include ${MODBUS_SERVER_JSON_INCLUDE})
if(CMAKE_CROSSCOMPILING)
  set(_json_include ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${_json_include})
  if(NOT EXISTS ${_json_include}/nlohmann)
    file(CREATE_LINK ${MODBUS_SERVER_JSON_INCLUDE}/nlohmann
      ${_json_include}/nlohmann SYMBOLIC)
  endif()
endif()
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_json_include})
