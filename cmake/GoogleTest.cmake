# GoogleTest and GoogleMock, built from Debian's source package for the target.
set(VEXA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VEXA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

include(GoogleTest)

# A test program of the translator's libraries runs with the roads the translator's wiring
# gives the parts it links, filled in during static initialisation as the program fills
# them at its start (tests/support/Wired*.cpp): the whole wiring where the translation
# controller is linked, else that of the machine state, the interpreter, the process
# emulation, the IR construction, the generation controller and the crash reporting as far
# as they are linked.
function(vexa_wiring_object name source)
  if(NOT TARGET ${name})
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/tests/support/${source})
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()
function(vexa_link_test_wiring name)
  set(libraries "${ARGN}")
  set(parts)
  if(libraries MATCHES "vexa_translationController")
    vexa_wiring_object(vexa_wiredTranslator WiredTranslator.cpp vexa_translationController)
    target_link_libraries(${name} PRIVATE vexa_wiredTranslator)
    return()
  endif()
  if(libraries MATCHES "vexa_(fuse|syscall_bench|binUtils)(;|$)")
    list(APPEND parts MachineState Interpreter ProcessEmulation)
  elseif(libraries MATCHES "vexa_(interpreter|interp_bench|ir_evaluator)(;|$)")
    list(APPEND parts MachineState Interpreter)
  elseif(libraries MATCHES "vexa_(subjectMachineStateManager|translationDataManager|memoryManagement|jxDaemonClient)(;|$)")
    list(APPEND parts MachineState)
  endif()
  if(libraries MATCHES "vexa_(irConstructor|ir_evaluator)(;|$)")
    list(APPEND parts IRConstruction)
  endif()
  if(libraries MATCHES "vexa_generationController(;|$)")
    list(APPEND parts GenerationController)
  endif()
  if(libraries MATCHES "vexa_interactiveTools(;|$)")
    list(APPEND parts CrashReporting)
  endif()
  set(MachineState_libraries vexa_subjectMachineStateManager vexa_translationDataManager vexa_memoryManagement)
  set(Interpreter_libraries vexa_interpreter)
  set(ProcessEmulation_libraries vexa_fuse)
  set(IRConstruction_libraries vexa_irConstructor)
  set(GenerationController_libraries vexa_generationController)
  set(CrashReporting_libraries vexa_interactiveTools)
  foreach(part IN LISTS parts)
    vexa_wiring_object(vexa_wired${part} Wired${part}.cpp ${${part}_libraries})
    target_link_libraries(${name} PRIVATE vexa_wired${part})
  endforeach()
endfunction()

# vexa_add_gtest(NAME SOURCES... [LIBS ...]): a unit-test program run under qemu-ppc64.
# Tests are listed when ctest runs (the emulator makes build-time listing slow).
function(vexa_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vexa_includes GTest::gmock GTest::gtest_main)
  vexa_link_test_wiring(${name} ${ARG_LIBS})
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
  vexa_link_test_wiring(${name} ${ARG_LIBS})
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
