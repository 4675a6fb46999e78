# GoogleTest and GoogleMock, built from Debian's source package for the target.
set(VEXA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VEXA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The cases' own code and the test framework are compiled at -Og: what a case tests is the
# libraries' code, compiled as it ships; the cases (mostly expectation macros, instantiated in
# every file) took twice as long to compile at the release level, and at -O1 a quarter to a
# half longer than at -Og.
set(VEXA_TEST_CODE_OPTIONS -Og)
function(vexa_compile_as_test_code)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${VEXA_TEST_CODE_OPTIONS})
  endforeach()
endfunction()
vexa_compile_as_test_code(gtest gtest_main gmock gmock_main)

# Test files that instantiate a whole generated decoder (every opcode's block over their own
# delegate) are compiled unoptimised: at -O1 each took one to two minutes of the build, two
# to three times its -O0 time, and their cases decode a few instructions each.
function(vexa_compile_unoptimised)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS -O0
    SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# The files of a unit-test program are compiled together, as one compile of a file that
# includes them all: most of a test file's compile was parsing the headers it shares with the
# other files of its program and instantiating the same GoogleTest and library templates,
# which the one compile does once. Three programs of 10, 15 and 18 files took 45, 32 and 20 %
# of the CPU time of their files compiled one by one (in batches of 8 files, 49, 38 and 31 %).
# So the files of one program keep their file-local names apart (a file whose names would
# meet another's scopes them in a namespace named for the file); a file that cannot share a
# compile is marked SKIP_UNITY_BUILD_INCLUSION with the reason, and files with options of
# their own (the unoptimised ones above) are compiled alone.
option(VEXA_TEST_UNITY_BUILD "Compile each unit-test program's files in one compile" ON)
function(vexa_compile_test_files_together name)
  if(VEXA_TEST_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # GCC warns of a class whose base is in an unnamed namespace when the class is in an
    # included file, as a header's would be in several files; the one compile includes each
    # file once.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The unit-test programs share precompiled headers: parsing GoogleTest was most of a test
# file's compile, and in the families of programs over a bench (the interpreter's, the
# system calls', the IR front end's) the bench's headers, generated interpreter and decoder
# among them, were most of the rest. vexa_testHeaders holds GoogleTest alone, which the cases
# include anyway: a standard header forced on every file would bring macros to files that
# never asked for them (math.h names SNAN). A family's header adds the headers its files
# include anyway, so that every file of the programs using it may see them. An object library
# compiled as the programs' files are (test-code options, code for a position-independent
# executable) makes each header once, before any program's files. GCC takes a precompiled
# header only at the optimisation level it was made at: the unoptimised files above parse
# their headers themselves.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/testHeaders/TestHeaders.cpp
  CONTENT "// Compiled only to make the test programs' precompiled header.\n")
# ccache caches a compile with a precompiled header only when told that the header's macros
# may be trusted.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(VEXA_TEST_HEADERS_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
# vexa_add_test_headers(NAME [HEADERS ...] [LIBS ...]): the object library NAME making a
# precompiled header of GoogleTest and the given headers, found through the libraries LIBS.
function(vexa_add_test_headers name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/testHeaders/TestHeaders.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  vexa_compile_as_test_code(${name})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> ${ARG_HEADERS})
  if(VEXA_TEST_HEADERS_LAUNCHER)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${VEXA_TEST_HEADERS_LAUNCHER}")
  endif()
endfunction()
vexa_add_test_headers(vexa_testHeaders)

# The precompiled header a unit-test program takes: its bench's family's, from its sources and
# the libraries it links (the families are made in tests/CMakeLists.txt).
function(vexa_test_headers_of out sources libraries)
  if(sources MATCHES "IRFrontEndBench\\.cpp")
    set(${out} vexa_irFrontEndTestHeaders PARENT_SCOPE)
  elseif(libraries MATCHES "(^|;)vexa_ir_evaluator(;|$)")
    set(${out} vexa_irTestHeaders PARENT_SCOPE)
  elseif(libraries MATCHES "(^|;)vexa_interp_bench(;|$)")
    set(${out} vexa_interpTestHeaders PARENT_SCOPE)
  elseif(libraries MATCHES "(^|;)vexa_syscall_bench(;|$)")
    set(${out} vexa_syscallTestHeaders PARENT_SCOPE)
  else()
    set(${out} vexa_testHeaders PARENT_SCOPE)
  endif()
endfunction()
# vexa_use_test_headers(TARGET [HEADERS_TARGET]): the target's files start from the
# precompiled header of HEADERS_TARGET (vexa_testHeaders unless given).
function(vexa_use_test_headers name)
  set(headers vexa_testHeaders)
  if(ARGC GREATER 1)
    set(headers ${ARGV1})
  endif()
  target_precompile_headers(${name} REUSE_FROM ${headers})
  if(VEXA_TEST_HEADERS_LAUNCHER)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${VEXA_TEST_HEADERS_LAUNCHER}")
  endif()
endfunction()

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

# The cases of a unit-test program run in shards: each shard is one ctest entry and one
# process of the program for all its cases (a process under qemu-ppc64 costs far more than
# most cases), so `ctest -j` spreads the shards. tools/testshard/gtest-shard names each case
# that fails, crashes or hangs, and runs the cases after a crash in a fresh process. A shard
# entry is NAME (one shard) or NAME.IofN; VEXA_GTEST_FILTER narrows a run to some cases:
#   VEXA_GTEST_FILTER='SseBuilders.*' ctest -R irSseBuilderTests
# The runner is started by the interpreter itself (cmake/Python.cmake), not through PATH.
set(VEXA_GTEST_SHARD_RUNNER ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/testshard/gtest-shard)
# MODE is empty, --per-case (a program start per case) or --fork-each (a child forked per
# case, for the programs linked with the forking main).
function(vexa_add_gtest_shards name shards mode)
  get_target_property(emulator ${name} CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(test_name ${name})
    if(shards GREATER 1)
      math(EXPR number "${index} + 1")
      set(test_name ${name}.${number}of${shards})
    endif()
    add_test(NAME ${test_name}
      COMMAND ${VEXA_GTEST_SHARD_RUNNER} --index ${index} --shards ${shards} --timeout ${VEXA_UNIT_TEST_SECONDS} ${mode}
        -- ${emulator} $<TARGET_FILE:${name}>)
    # The runner's own limit comes first, so that it can name the case that hangs.
    math(EXPR limit "${VEXA_UNIT_TEST_SECONDS} + 120")
    set_tests_properties(${test_name} PROPERTIES TIMEOUT ${limit}
      ENVIRONMENT "VEXA_BUILD_DIR=${CMAKE_BINARY_DIR};VEXA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    # The programs split into shards are the long ones: their shards start first, so that a
    # run does not end waiting on one of them.
    if(shards GREATER 1)
      set_tests_properties(${test_name} PROPERTIES COST 100)
    endif()
  endforeach()
endfunction()

# The main of the programs whose cases each need a process of their own: with
# VEXA_GTEST_FORK_EACH set it runs each case of the run in a child forked from the program
# before any case ran, which costs far less under qemu-ppc64 than a program start per case.
add_library(vexa_forkEachCaseMain OBJECT ${PROJECT_SOURCE_DIR}/tests/support/ForkEachCaseMain.cpp)
target_link_libraries(vexa_forkEachCaseMain PRIVATE GTest::gtest)
vexa_compile_as_test_code(vexa_forkEachCaseMain)
set_target_properties(vexa_forkEachCaseMain PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(vexa_forkEachCaseMain PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
vexa_use_test_headers(vexa_forkEachCaseMain)

# vexa_add_gtest(NAME SOURCES... [LIBS ...] [SHARDS n] [PER_CASE] [HEADERS target]): a unit-test
# program run under qemu-ppc64 in n shards (1 unless given); with PER_CASE each case has a
# process of its own, forked from the program. HEADERS names the precompiled header it takes
# (vexa_add_test_headers), its family's unless given (vexa_test_headers_of).
function(vexa_add_gtest name)
  cmake_parse_arguments(ARG "PER_CASE" "SHARDS;HEADERS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  if(NOT ARG_HEADERS)
    vexa_test_headers_of(ARG_HEADERS "${ARG_SOURCES};${ARG_UNPARSED_ARGUMENTS}" "${ARG_LIBS}")
  endif()
  vexa_compile_as_test_code(${name})
  vexa_compile_test_files_together(${name})
  vexa_use_test_headers(${name} ${ARG_HEADERS})
  if(ARG_PER_CASE)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vexa_includes GTest::gmock GTest::gtest vexa_forkEachCaseMain)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vexa_includes GTest::gmock GTest::gtest_main)
  endif()
  vexa_link_test_wiring(${name} ${ARG_LIBS})
  vexa_link_pie(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(mode)
  if(ARG_PER_CASE)
    set(mode --fork-each)
  endif()
  vexa_add_gtest_shards(${name} ${ARG_SHARDS} "${mode}")
endfunction()

# vexa_add_namespace_gtest(NAME SOURCES... LIBS ... [SHARDS n] [PER_CASE]): tests that start
# the real daemon. Each shard runs as process 1 of its own pid and mount namespaces, so that
# it reaps the detached daemon and mounts over the daemon's fixed paths without touching the
# real ones.
function(vexa_add_namespace_gtest name)
  cmake_parse_arguments(ARG "PER_CASE" "SHARDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  vexa_compile_as_test_code(${name})
  vexa_compile_test_files_together(${name})
  vexa_use_test_headers(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vexa_includes GTest::gtest_main)
  vexa_link_test_wiring(${name} ${ARG_LIBS})
  vexa_link_pie(${name})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR "unshare;-m;-p;-f;--mount-proc;--propagation;private;${CMAKE_CROSSCOMPILING_EMULATOR}")
  target_compile_definitions(${name} PRIVATE
    VEXA_DAEMON_PATH="$<TARGET_FILE:brannok-vexa-daemon>" VEXA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  add_dependencies(${name} brannok-vexa-daemon)
  set(mode)
  if(ARG_PER_CASE)
    set(mode --per-case)
  endif()
  vexa_add_gtest_shards(${name} ${ARG_SHARDS} "${mode}")
endfunction()
