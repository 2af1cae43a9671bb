cmake_minimum_required(VERSION 3.25)

# Checks the version resource of a Windows binary: the strings that
# Explorer's Details tab shows (file and product version both the build's
# version text, the company and copyright those of LICENSE), and in
# VS_FIXEDFILEINFO the file and product versions (W.X.Y.Z, what installers
# compare), the file type (1 VFT_APP, 2 VFT_DLL) and flags (0, or 2
# VS_FF_PRERELEASE).
#
# cmake -DFILE= -DOBJCOPY= -DWORK_DIR= -DVERSION= -DFILE_VERSION=W.X.Y.Z
#       -DLICENSE= -DORIGINAL_FILENAME= -DDESCRIPTION=<regex>
#       -DFILE_TYPE=<1|2> -DFILE_FLAGS=<0|0x2> -P check_version_resource.cmake

foreach(variable FILE OBJCOPY WORK_DIR VERSION FILE_VERSION LICENSE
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

# escaped(OUT TEXT): a regular expression that matches TEXT.
function(escaped out text)
  string(REGEX REPLACE "([][.+*?()^$|\\])" "\\\\\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The company is the holder of the licence's copyright, the copyright its
# line "Copyright (c) YEAR HOLDER".
file(STRINGS "${LICENSE}" copyright REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9, -]+ " "" holder "${copyright}")
if(copyright STREQUAL "" OR holder STREQUAL copyright)
  message(FATAL_ERROR "${LICENSE}: no line 'Copyright (c) YEAR HOLDER'")
endif()
escaped(copyright "${copyright}")
escaped(holder "${holder}")
escaped(version "${VERSION}")
escaped(original "${ORIGINAL_FILENAME}")
expect_version_string(FileVersion "^${version}$")
expect_version_string(ProductVersion "^${version}$")
expect_version_string(CompanyName "^${holder}$")
expect_version_string(LegalCopyright "^${copyright}$")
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
# dwFileVersionMS and LS, 8 bytes on, then dwProductVersionMS and LS: each
# double word little-endian, the first field in MS's high word (bytes 2 and
# 3), the last in LS's low word (bytes 4 and 5 of the pair).
function(fixed_version name at)
  set(fields "")
  foreach(byte 2 0 6 4)
    math(EXPR word_at "${at} + 2 * ${byte}")
    string(SUBSTRING "${resource_hex}" ${word_at} 4 word)
    string(REGEX REPLACE "^(..)(..)$" "0x\\2\\1" word "${word}")
    math(EXPR word "${word}")
    list(APPEND fields ${word})
  endforeach()
  list(JOIN fields . found)
  if(NOT found STREQUAL FILE_VERSION)
    message(FATAL_ERROR "${FILE}: fixed ${name} ${found}, expected "
      "${FILE_VERSION}")
  endif()
  message(STATUS "fixed ${name}: ${found}")
endfunction()
math(EXPR file_version_at "${at} + 16")
fixed_version("file version" ${file_version_at})
math(EXPR product_version_at "${at} + 32")
fixed_version("product version" ${product_version_at})
math(EXPR at "${at} + 72")
string(SUBSTRING "${resource_hex}" ${at} 8 type)
if(NOT type STREQUAL "0${FILE_TYPE}000000")
  message(FATAL_ERROR "${FILE}: file type ${type} (little-endian), "
    "expected ${FILE_TYPE}")
endif()
message(STATUS "${FILE}: version resource of a file of type ${FILE_TYPE}")
