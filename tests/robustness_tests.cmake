# The checks that the module holds: the reference model and the
# differential test against it, allocation-failure injection and the
# memory checks. Included from tests/CMakeLists.txt.

add_library(reference_model STATIC model/reference_model.cc)
target_include_directories(reference_model PUBLIC ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/include)

# Runs on every platform, the 32-bit Windows DLL under Wine included.
modbus_server_module_test(differential_test differential_test.cc)
target_link_libraries(differential_test PRIVATE reference_model
  modbus_server_core)
if(WIN32)
  # A quarter of the native run keeps the Wine leg short.
  set_tests_properties(differential_test PROPERTIES
    ENVIRONMENT MODBUS_SERVER_DIFF_SEEDS=100)
endif()

# The rest replace operator new in the test binary and load the module with
# the native loader, so that the module's allocations pass through the
# test's operator new: native builds only.
if(WIN32)
  return()
endif()

# Binaries that replace the global operator new with a counting injector.
modbus_server_test(allocation_failure_test allocation_failure_test.cc
  counting_allocator.cc)
target_link_libraries(allocation_failure_test PRIVATE module_loader)
target_compile_definitions(allocation_failure_test PRIVATE
  MODBUS_SERVER_MODULE_PATH="$<TARGET_FILE:MODBUS_SERVER>")
add_dependencies(allocation_failure_test MODBUS_SERVER)
modbus_server_test(memory_test memory_test.cc counting_allocator.cc)
target_link_libraries(memory_test PRIVATE module_loader)
target_compile_definitions(memory_test PRIVATE
  MODBUS_SERVER_MODULE_PATH="$<TARGET_FILE:MODBUS_SERVER>")
add_dependencies(memory_test MODBUS_SERVER)

# Loading, using and unloading the module under valgrind: nothing may leak
# and no byte may be misused. Sanitizer builds check the same with
# LeakSanitizer instead, as valgrind cannot run them.
find_program(MODBUS_SERVER_VALGRIND valgrind)
if(MODBUS_SERVER_VALGRIND AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME memory_test_valgrind
    COMMAND ${MODBUS_SERVER_VALGRIND} --leak-check=full --error-exitcode=1
      $<TARGET_FILE:memory_test> --gtest_filter=MemoryTest.LoadUseAndUnloadCycles)
endif()
