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
