# GoogleTest and GoogleMock, built from Debian's source package for the target.
set(VEXA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VEXA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

include(GoogleTest)

# vexa_add_gtest(NAME SOURCES... [LIBS ...]): a unit-test program run under qemu-ppc64.
# Tests are listed when ctest runs (the emulator makes build-time listing slow).
function(vexa_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vexa_includes GTest::gmock GTest::gtest_main)
  vexa_link_pie(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${VEXA_TEST_LISTING_SECONDS}
    PROPERTIES TIMEOUT ${VEXA_UNIT_TEST_SECONDS} ENVIRONMENT "VEXA_BUILD_DIR=${CMAKE_BINARY_DIR};VEXA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# vexa_add_namespace_gtest(NAME SOURCES... LIBS ...): tests that start the real daemon.
# Each test runs as process 1 of its own pid and mount namespaces, so that it reaps the
# detached daemon and mounts over the daemon's fixed paths without touching the real
# ones. (The emulator property must be set before the tests are discovered, hence no
# vexa_add_gtest.)
function(vexa_add_namespace_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vexa_includes GTest::gtest_main)
  vexa_link_pie(${name})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR "unshare;-m;-p;-f;--mount-proc;--propagation;private;${CMAKE_CROSSCOMPILING_EMULATOR}")
  target_compile_definitions(${name} PRIVATE
    VEXA_DAEMON_PATH="$<TARGET_FILE:brannok-vexa-daemon>" VEXA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  add_dependencies(${name} brannok-vexa-daemon)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${VEXA_TEST_LISTING_SECONDS}
    PROPERTIES TIMEOUT ${VEXA_UNIT_TEST_SECONDS} ENVIRONMENT "VEXA_BUILD_DIR=${CMAKE_BINARY_DIR};VEXA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
