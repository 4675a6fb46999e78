# x86 test programs, built at build time with the i386 cross compiler, and the
# differential tests that run them under qemu-i386 (the oracle) and under the translator.
find_program(VEXA_I386_CC i686-linux-gnu-gcc REQUIRED)
find_program(VEXA_QEMU_I386 qemu-i386 REQUIRED)
set(VEXA_I386_SYSROOT /usr/i686-linux-gnu)
set(VEXA_I386_OUTPUT_DIR ${CMAKE_BINARY_DIR}/i386)
set(VEXA_DIFFERENTIAL_RUNNER ${PROJECT_SOURCE_DIR}/tools/difftest/vexa-diff)
# Runs a command beside a daemon of its own, in private namespaces.
set(VEXA_WITH_DAEMON ${PROJECT_SOURCE_DIR}/tools/difftest/with-daemon)
# Runs a command with a loop device attached for it (skipped, status 77, where there is none).
set(VEXA_WITH_LOOP_DEVICE ${PROJECT_SOURCE_DIR}/tools/difftest/with-loop-device)
set(VEXA_WORLDS_DIR ${CMAKE_BINARY_DIR}/worlds)

# vexa_add_i386_program(NAME SOURCES... [STATIC] [FLAGS ...] [DEPENDS ...] [LIBS ...])
# builds ${VEXA_I386_OUTPUT_DIR}/NAME; the target i386_NAME depends on it. A relative
# source is taken from the current source directory, an absolute one (a generated source)
# as it is; DEPENDS names further inputs, such as a linker script the flags name. FLAGS
# come before the sources, LIBS after them, where a static link needs its libraries.
function(vexa_add_i386_program name)
  cmake_parse_arguments(ARG "STATIC" "" "SOURCES;FLAGS;DEPENDS;LIBS" ${ARGN})
  set(sources)
  foreach(src IN LISTS ARG_SOURCES ARG_UNPARSED_ARGUMENTS)
    if(IS_ABSOLUTE ${src})
      list(APPEND sources ${src})
    else()
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
  endforeach()
  set(link)
  if(ARG_STATIC)
    set(link -static)
  endif()
  set(out ${VEXA_I386_OUTPUT_DIR}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXA_I386_OUTPUT_DIR}
    COMMAND ${VEXA_I386_CC} -O2 -Wall ${link} ${ARG_FLAGS} -o ${out} ${sources} ${ARG_LIBS}
    DEPENDS ${sources} ${ARG_DEPENDS}
    COMMENT "Building i386 program ${name}"
    VERBATIM)
  add_custom_target(i386_${name} ALL DEPENDS ${out})
endfunction()

# vexa_seed_i386_program(PROGRAM SEED NAME) copies the program PROGRAM of
# vexa_add_i386_program into the world seed SEED as usr/local/bin/NAME, where a test run
# --in-world with SEED names it /usr/local/bin/NAME.
function(vexa_seed_i386_program program seed name)
  set(installed ${seed}/usr/local/bin/${name})
  add_custom_command(OUTPUT ${installed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${seed}/usr/local/bin
    COMMAND ${CMAKE_COMMAND} -E copy ${VEXA_I386_OUTPUT_DIR}/${program} ${installed}
    DEPENDS i386_${program} ${VEXA_I386_OUTPUT_DIR}/${program}
    VERBATIM)
  add_custom_target(i386_${program}_seeded ALL DEPENDS ${installed})
endfunction()

# vexa_in_world_options(VAR [SEED...]) sets VAR to the runner options that run a test in the
# x86 world of scripts/make-world.sh (BUILD/world-downloads, Debian's C library among it)
# with the SEEDs over it in their order, its program named by its path there (the
# reference too runs with the world as its root directory: --in-world) and programs started
# through a binfmt_misc of its own.
function(vexa_in_world_options var)
  set(options --world-seed ${PROJECT_BINARY_DIR}/world-downloads)
  foreach(seed IN LISTS ARGN)
    list(APPEND options --world-seed ${seed})
  endforeach()
  list(APPEND options --in-world --binfmt-sandbox)
  set(${var} ${options} PARENT_SCOPE)
endfunction()

# vexa_add_differential_test(NAME PROGRAM [NO_WORLD] [OWN_NETWORK] [FLUSHING] [ORDERED] [CACHED] [LOOPBACK_SETUP commands] [LOOP_DEVICE]
# [DISABLED] [COST c] [ARGS ...] [RUNNER_OPTIONS ...] [INSIDE_DAEMON ...]): the program's stdout, stderr and exit status
# under the translator must equal those under qemu-i386. Both run beside a daemon of their
# own (with-daemon) and, unless NO_WORLD, in a fresh world of the runner's (--world); with
# OWN_NETWORK in a network namespace of their own with only the loopback interface up, where
# LOOPBACK_SETUP (shell commands with the host's ip) then adds addresses and routes for both.
# INSIDE_DAEMON is a command line that runs the runner inside with-daemon's namespace (one
# that puts fixtures there). With LOOP_DEVICE a loop device is attached on the host before
# both runs and detached after them (with-loop-device), the arguments @LOOP_DEVICE@ naming
# it; where none can be attached the test is skipped. PROGRAM names a program built by
# vexa_add_i386_program, or is the absolute path of another i386 program. COST (about its
# seconds on a quiet machine) lets ctest start the long tests first when it has no timings
# of its own yet, as in a fresh clone. DISABLED adds every copy of the test disabled (a test
# waiting for what the translator must do first).
# NAME.early takes NAME's properties as they are at the end of NAME's directory (its
# disabled state among them); a test the early build still fails is listed with its reason
# in cmake/EarlyFailing.cmake and its early copy is disabled. BUILD names a test build of
# the translator that alone runs the test, as NAME, with no early copy (a stand-in's test).
# With ORDERED the test also runs as NAME.ordered with the test build that translates every
# block on its first entry in memory-ordered code (mode 4), which follows NAME as the early
# copy does.
include(${CMAKE_CURRENT_LIST_DIR}/EarlyFailing.cmake)
function(vexa_follow_disabled_state name)
  set(copies ${name}.early)
  if(TEST ${name}.ordered)
    list(APPEND copies ${name}.ordered)
  endif()
  if(TEST ${name}.cached)
    list(APPEND copies ${name}.cached)
  endif()
  foreach(property IN ITEMS DISABLED WILL_FAIL LABELS ENVIRONMENT RESOURCE_LOCK RUN_SERIAL
                            PASS_REGULAR_EXPRESSION FAIL_REGULAR_EXPRESSION TIMEOUT)
    get_test_property(${name} ${property} value)
    if(NOT value STREQUAL "NOTFOUND")
      set_tests_properties(${copies} PROPERTIES ${property} "${value}")
    endif()
  endforeach()
  if(${name} IN_LIST VEXA_EARLY_FAILING)
    set_tests_properties(${copies} PROPERTIES DISABLED TRUE)
  endif()
endfunction()

function(vexa_add_differential_test name program)
  cmake_parse_arguments(ARG "NO_WORLD;OWN_NETWORK;FLUSHING;ORDERED;CACHED;LOOP_DEVICE;DISABLED" "COST;BUILD;LOOPBACK_SETUP"
    "ARGS;RUNNER_OPTIONS;INSIDE_DAEMON" ${ARGN})
  if(NOT IS_ABSOLUTE ${program})
    set(program ${VEXA_I386_OUTPUT_DIR}/${program})
  endif()
  set(world_options --world --world-base ${VEXA_WORLDS_DIR})
  if(ARG_NO_WORLD)
    set(world_options)
  endif()
  set(network)
  if(ARG_OWN_NETWORK)
    set(setup "ip link set lo up")
    if(ARG_LOOPBACK_SETUP)
      string(APPEND setup " && ${ARG_LOOPBACK_SETUP}")
    endif()
    set(network unshare -n sh -c "${setup} && exec \"$@\"" own-network)
  endif()
  set(device)
  if(ARG_LOOP_DEVICE)
    set(device ${VEXA_WITH_LOOP_DEVICE} --)
  endif()
  # The copies of a test run one reference between them in a suite run that shares
  # references (tools/difftest/sharing-references), unless what the program finds is made
  # outside the runner (a fixture inside the daemon's namespace, a loop device).
  set(sharing --share-reference)
  if(ARG_INSIDE_DAEMON OR ARG_LOOP_DEVICE)
    set(sharing)
  endif()
  # Each test runs twice: with the translator, and as NAME.early with the test build that
  # translates every block on its first entry; the second copy takes the first's disabled
  # state at the end of the directory. With FLUSHING it also runs as NAME.flushing with the
  # test build that flushes every translation every few system calls.
  set(builds brannok-vexa brannok-vexa-early)
  if(ARG_BUILD)
    set(builds ${ARG_BUILD})
  endif()
  if(ARG_FLUSHING)
    list(APPEND builds brannok-vexa-flushing)
  endif()
  if(ARG_ORDERED AND NOT ARG_BUILD)
    list(APPEND builds brannok-vexa-ordered)
  endif()
  # With CACHED it also runs as NAME.cached with the test build that shares translations
  # through the daemon: the candidate runs twice, the second run with the first's caches.
  if(ARG_CACHED AND NOT ARG_BUILD)
    list(APPEND builds brannok-vexa-sharing)
  endif()
  foreach(build IN LISTS builds)
    set(test_name ${name})
    set(build_options)
    if(build STREQUAL brannok-vexa-early)
      set(test_name ${name}.early)
    elseif(build STREQUAL brannok-vexa-flushing)
      set(test_name ${name}.flushing)
    elseif(build STREQUAL brannok-vexa-ordered AND NOT ARG_BUILD)
      set(test_name ${name}.ordered)
    elseif(build STREQUAL brannok-vexa-sharing AND NOT ARG_BUILD)
      set(test_name ${name}.cached)
      set(build_options --candidate-twice)
    endif()
    add_test(NAME ${test_name}
      COMMAND ${device} ${network} ${VEXA_WITH_DAEMON} --daemon $<TARGET_FILE:brannok-vexa-daemon> --
        ${ARG_INSIDE_DAEMON} ${VEXA_DIFFERENTIAL_RUNNER}
        --translator $<TARGET_FILE:${build}>
        ${world_options}
        --timeout ${VEXA_RUN_SECONDS}
        ${sharing}
        ${ARG_RUNNER_OPTIONS} ${build_options}
        -- ${program} ${ARG_ARGS})
    set_tests_properties(${test_name} PROPERTIES TIMEOUT ${VEXA_DIFFERENTIAL_TEST_SECONDS})
    if(ARG_COST)
      set_tests_properties(${test_name} PROPERTIES COST ${ARG_COST})
    endif()
    if(ARG_LOOP_DEVICE)
      set_tests_properties(${test_name} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
    if(ARG_DISABLED)
      set_tests_properties(${test_name} PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
  if(NOT ARG_BUILD)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL vexa_follow_disabled_state ${name})")
  endif()
endfunction()
