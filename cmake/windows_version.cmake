# modbus_server_windows_version(TARGET VERSION): the PE header of TARGET's
# file names VERSION ("major.minor": 5.1 is Windows XP, 6.0 Vista, 6.1
# Windows 7) as the oldest Windows it runs on, both as OS and as subsystem
# version. Chosen by the newest Windows function that the file imports; a
# Windows older than the header's versions refuses to load the file.
function(modbus_server_windows_version target version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "${target}: Windows version '${version}' is not "
      "major.minor")
  endif()
  set(major ${CMAKE_MATCH_1})
  set(minor ${CMAKE_MATCH_2})
  target_link_options(${target} PRIVATE
    LINKER:--major-os-version=${major} LINKER:--minor-os-version=${minor}
    LINKER:--major-subsystem-version=${major}
    LINKER:--minor-subsystem-version=${minor})
endfunction()
