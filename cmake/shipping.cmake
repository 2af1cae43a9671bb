# The build that ships (MODBUS_SERVER_SHIPPING): optimised, with debug
# information that goes into a file of its own beside a stripped module, and
# reproducible, so that two builds of one commit in two directories give the
# same bytes. Included from CMakeLists.txt before any target.

# Debug information for the separate debug file; source and build paths
# recorded relative to their roots (the later map wins for a build tree
# inside the source tree).
add_compile_options(-g
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
if(WIN32)
  # Both formats: CodeView for the PDB that Windows debuggers read, DWARF
  # for the separate debug file that gdb reads.
  # The compiler's command line, with the paths of this build tree, stays
  # out of the CodeView records.
  add_compile_options(-gdwarf -gcodeview -gno-codeview-command-line)
endif()

# Functions and data in sections of their own, so that the linker can drop
# what nothing references.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(LINKER:--gc-sections)

if(WIN32)
  # No link time stamp in the PE header and export directory.
  add_link_options(LINKER:--no-insert-timestamp)
endif()

# Python runs the build's and the packaging's own scripts.
find_program(MODBUS_SERVER_PYTHON NAMES python3 REQUIRED)

# modbus_server_pdb(TARGET): TARGET's CodeView debug information goes into
# NAME.pdb beside its file, and its debug directory names the PDB by file
# name only (not by its path in the build tree), which Windows debuggers
# look for beside the binary and on their symbol path. lld derives the
# PDB's GUID, which the debug directory repeats, from the PDB's contents.
#
# The PDB records paths relative to the build tree (the link's command
# line, its object files, the source files relative to the source tree),
# so that the PDB, and with it the GUID, comes out the same in any build
# tree: lld makes each relative path absolute against -pdbsourcepath, here
# ".", and names the PDB as given on its command line, relative to where
# Ninja runs the link, the top of the build tree.
function(modbus_server_pdb target)
  set(pdb "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb")
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(pdb "$<PATH:RELATIVE_PATH,${pdb},${CMAKE_BINARY_DIR}>")
  endif()
  target_link_options(${target} PRIVATE "LINKER:--pdb=${pdb}"
    "LINKER:--Xlink=-pdbaltpath:%_PDB%" "LINKER:--Xlink=-pdbsourcepath:.")
endfunction()

# modbus_server_split_debug(TARGET): after linking, moves the debug
# information of TARGET's file into FILE.debug, strips FILE and links it to
# its debug file by name and checksum (.gnu_debuglink), which gdb and other
# debuggers follow.
#
# The binary tools stamp a PE file they rewrite with the time of day unless
# SOURCE_DATE_EPOCH says otherwise; 0 is what the linker writes.
function(modbus_server_split_debug target)
  set(file $<TARGET_FILE_NAME:${target}>)
  set(tool ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${tool} ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${tool} ${CMAKE_STRIP} --strip-all ${file}
    COMMAND ${tool} ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug
      ${file}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Splitting the debug information of ${target}"
    VERBATIM)
endfunction()

# modbus_server_even_pe_length(TARGET): after the steps that rewrite
# TARGET's PE file, gives a file of odd length a zero byte more at its end
# and the checksum for its new length, so that osslsigncode, which sums an
# odd last byte otherwise than Windows, finds the checksum right too (see
# cmake/pe_even_length.py). Call it after every other POST_BUILD step of
# TARGET.
function(modbus_server_even_pe_length target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${MODBUS_SERVER_PYTHON}
      ${PROJECT_SOURCE_DIR}/cmake/pe_even_length.py $<TARGET_FILE:${target}>
    COMMENT "Giving ${target} an even length"
    VERBATIM)
endfunction()
