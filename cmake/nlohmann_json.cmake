# nlohmann's JSON, header-only, from the system (Debian's
# nlohmann-json3-dev): the console's JSON. The target is
# nlohmann_json::nlohmann_json.

include(${CMAKE_CURRENT_LIST_DIR}/system_headers.cmake)
modbus_server_system_headers(TARGET nlohmann_json::nlohmann_json
  HEADER nlohmann/json.hpp DIRECTORY nlohmann PACKAGE nlohmann-json3-dev)
