# The DLL's import libraries, for hosts that link it at load time:
# MODBUS_SERVER.lib for MSVC and libMODBUS_SERVER.dll.a for mingw-w64,
# beside the DLL. Both are made from the module-definition file by
# llvm-dlltool in COFF's short import format, which MSVC's linker, lld and
# GNU ld all read; each binds the undecorated names (a cdecl symbol
# _KALVORA_DRV_InitEx imports KALVORA_DRV_InitEx). llvm-dlltool writes no
# time stamp, so the files are the same on every build. Included from
# CMakeLists.txt on Windows; sets MODBUS_SERVER_IMPORT_LIBRARIES.

find_program(LLVM_DLLTOOL NAMES llvm-dlltool-16 llvm-dlltool-14 llvm-dlltool
  REQUIRED)
set(MODBUS_SERVER_IMPORT_LIBRARIES "")
set(_dlltool_commands "")
foreach(_import_library MODBUS_SERVER.lib libMODBUS_SERVER.dll.a)
  set(_output "$<TARGET_FILE_DIR:MODBUS_SERVER>/${_import_library}")
  list(APPEND MODBUS_SERVER_IMPORT_LIBRARIES "${_output}")
  list(APPEND _dlltool_commands COMMAND ${LLVM_DLLTOOL} -m i386
    -d ${MODBUS_SERVER_DEF_FILE} -D MODBUS_SERVER.dll -l "${_output}")
endforeach()
add_custom_command(TARGET MODBUS_SERVER POST_BUILD ${_dlltool_commands}
  COMMENT "Writing the import libraries MODBUS_SERVER.lib and libMODBUS_SERVER.dll.a"
  VERBATIM)
