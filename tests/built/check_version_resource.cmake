cmake_minimum_required(VERSION 3.25)

# Checks the version resource of a Windows binary: the strings that
# Explorer's Details tab shows (the file version X.Y.Z, the product version
# with the commit), and the file type (1 VFT_APP, 2 VFT_DLL) and flags
# (0, or 2 VS_FF_PRERELEASE) in VS_FIXEDFILEINFO.
#
# cmake -DFILE= -DOBJCOPY= -DWORK_DIR= -DVERSION= -DPRODUCT_VERSION=
#       -DORIGINAL_FILENAME= -DDESCRIPTION=<regex> -DFILE_TYPE=<1|2>
#       -DFILE_FLAGS=<0|0x2> -P check_version_resource.cmake

foreach(variable FILE OBJCOPY WORK_DIR VERSION PRODUCT_VERSION
    ORIGINAL_FILENAME DESCRIPTION FILE_TYPE FILE_FLAGS)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "check_version_resource: ${variable} is not set")
  endif()
endforeach()

# The resource section, where each key of the version resource and its
# value stand as consecutive UTF-16 strings.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND ${OBJCOPY} "--dump-section=.rsrc=${WORK_DIR}/rsrc"
  "${FILE}" "${WORK_DIR}/copy" RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FILE}: no resource section: ${errors}")
endif()
file(STRINGS "${WORK_DIR}/rsrc" resource_strings ENCODING UTF-16LE)
file(READ "${WORK_DIR}/rsrc" resource_hex HEX)
file(REMOVE_RECURSE "${WORK_DIR}")

function(expect_version_string key expected)
  list(FIND resource_strings "${key}" index)
  if(index EQUAL -1)
    message(FATAL_ERROR "${FILE}: no ${key} in the version resource")
  endif()
  math(EXPR index "${index} + 1")
  list(GET resource_strings ${index} value)
  if(NOT value MATCHES "${expected}")
    message(FATAL_ERROR "${FILE}: ${key} is '${value}', expected "
      "'${expected}'")
  endif()
  message(STATUS "${key}: ${value}")
endfunction()

string(REPLACE "." "\\." version "${VERSION}")
string(REGEX REPLACE "([.+])" "\\\\\\1" product "${PRODUCT_VERSION}")
string(REPLACE "." "\\." original "${ORIGINAL_FILENAME}")
expect_version_string(FileVersion "^${version}$")
expect_version_string(ProductVersion "^${product}$")
expect_version_string(ProductName "^MODBUS_SERVER$")
expect_version_string(OriginalFilename "^${original}$")
expect_version_string(FileDescription "${DESCRIPTION}")

# VS_FIXEDFILEINFO starts with the signature 0xFEEF04BD; dwFileType is the
# little-endian word 36 bytes further on.
string(FIND "${resource_hex}" "bd04effe" at)
if(at EQUAL -1 OR NOT at MATCHES "[02468]$")
  message(FATAL_ERROR "${FILE}: no VS_FIXEDFILEINFO")
endif()
math(EXPR flags_at "${at} + 56")
string(SUBSTRING "${resource_hex}" ${flags_at} 8 flags)
# Little-endian: the low byte first; the flags in use fit in it.
string(SUBSTRING "${flags}" 0 2 low_byte)
string(SUBSTRING "${flags}" 2 6 high_bytes)
math(EXPR found_flags "0x${low_byte}")
math(EXPR expected_flags "${FILE_FLAGS}")
if(NOT found_flags EQUAL expected_flags OR NOT high_bytes STREQUAL "000000")
  message(FATAL_ERROR "${FILE}: file flags ${flags} (little-endian), "
    "expected ${FILE_FLAGS}")
endif()
math(EXPR at "${at} + 72")
string(SUBSTRING "${resource_hex}" ${at} 8 type)
if(NOT type STREQUAL "0${FILE_TYPE}000000")
  message(FATAL_ERROR "${FILE}: file type ${type} (little-endian), "
    "expected ${FILE_TYPE}")
endif()
message(STATUS "${FILE}: version resource of a file of type ${FILE_TYPE}")
