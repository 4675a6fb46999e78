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
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 ENVIRONMENT "VEXA_BUILD_DIR=${CMAKE_BINARY_DIR};VEXA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
