# Integration tests against a real pcscd with virtual readers and emulated
# tags. Include this file from any tests/ folder to get
#
#   ostrel_integration_test(name SOURCES ... DEPS ...)
#
# which builds a GoogleTest program linked with ostrel_test_harness (the
# harness starts and stops the virtual readers itself), labels its tests
# "integration" and serialises them with RESOURCE_LOCK pcscd: pcscd is one
# per machine.
#
# Each test has OSTREL_INTEGRATION_TIME_LIMIT seconds from the moment the
# harness holds the machine's virtual-readers lock; ctest's own timeout only
# catches a test that waits for the lock longer than half an hour.
include_guard(GLOBAL)

set(OSTREL_INTEGRATION_TIME_LIMIT 120)

if(NOT TARGET ostrel_test_harness)
  add_library(ostrel_test_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/harness.cpp)
  target_include_directories(ostrel_test_harness PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(ostrel_test_harness PUBLIC ostrel_base PkgConfig::PCSC
                                                   GTest::gtest Threads::Threads
                        PRIVATE ostrel_test_support_platform)
  target_compile_definitions(
    ostrel_test_harness
    PRIVATE OSTREL_EMULATOR_PATH="$<TARGET_FILE:ostrel-emulator>"
            OSTREL_VIRTUAL_READERS_PATH="${PROJECT_SOURCE_DIR}/tools/virtual-readers")
  add_dependencies(ostrel_test_harness ostrel-emulator)
  ostrel_target_warnings(ostrel_test_harness)
endif()

function(ostrel_integration_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                           ${PROJECT_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ostrel_test_harness
                                        GTest::gmock_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(${name} ostrel-emulator)
  ostrel_target_warnings(${name})
  gtest_discover_tests(${name} PROPERTIES LABELS integration
                       RESOURCE_LOCK pcscd TIMEOUT 1800
                       ENVIRONMENT
                       OSTREL_TEST_TIME_LIMIT=${OSTREL_INTEGRATION_TIME_LIMIT}
                       DISCOVERY_TIMEOUT 60)
endfunction()
