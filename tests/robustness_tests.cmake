# The checks that the module holds: the reference model and the
# differential test against it, allocation-failure injection and the
# memory checks. Included from tests/CMakeLists.txt.

add_library(reference_model STATIC model/reference_model.cc)
target_include_directories(reference_model PUBLIC ${PROJECT_SOURCE_DIR})

modbus_server_test(differential_test differential_test.cc)
target_link_libraries(differential_test PRIVATE reference_model module_loader)
target_compile_definitions(differential_test PRIVATE
  MODBUS_SERVER_MODULE_PATH="$<TARGET_FILE:MODBUS_SERVER>")
add_dependencies(differential_test MODBUS_SERVER)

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
