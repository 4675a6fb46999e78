# Project-wide compile and link settings for the three deliverables and their tests.

# Warnings for the project's own code only (not GoogleTest's).
add_library(vexa_warnings INTERFACE)
target_compile_options(vexa_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)

# Every source file includes its headers relative to src/.
add_library(vexa_includes INTERFACE)
target_include_directories(vexa_includes INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(vexa_includes INTERFACE vexa_warnings)

# The translators, the daemons and zindo carry no symbol table: qemu-ppc64 reads and sorts the
# whole table of a program at each of its starts, and the tests start thousands of them.
# Beside each stays PROGRAM.debug, the program as linked (named in the program's
# .gnu_debuglink, where gdb finds it), for nm, addr2line and the debugger; a copy of the
# symbols alone would not do, as naming a code address needs the function descriptors too:
#   powerpc64-linux-gnu-addr2line -f -C -e build/bin/brannok-vexa.debug ADDRESS
function(vexa_keep_symbols_aside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# The subject owns the low 4 GiB of the address space. The translator's own text,
# data and heap must lie above it: link statically with a high text segment, so the
# break (and so the heap) follows the image up there.
set(VEXA_HIGH_TEXT_SEGMENT 0x7000000000)
function(vexa_link_high target)
  target_link_options(${target} PRIVATE -static -Wl,-Ttext-segment=${VEXA_HIGH_TEXT_SEGMENT})
  target_link_libraries(${target} PRIVATE -pthread)
  vexa_keep_symbols_aside(${target})
endfunction()

# Programs that need the C library's name services (the daemon) and the tests link as
# dynamic PIEs: run with the target sysroot, they load at 0x4000000000 with their heap
# beside them, also above the subject's 4 GiB.
function(vexa_link_pie target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_options(${target} PRIVATE -pie)
  target_link_libraries(${target} PRIVATE -pthread)
endfunction()

# vexa_add_library(NAME SOURCES... [LIBS ...] [NOT_TRANSLATOR]): a static library of
# the project's code. Unless NOT_TRANSLATOR is given it becomes part of the translator,
# which links every such library (in any order: the group is rescanned).
#
# The objects are position-independent for the test programs, but nothing of theirs is ever
# interposed: without semantic interposition a function may be inlined into its callers in
# the same file, and the translator, run under qemu-ppc64 at every start, runs and
# translates fewer instructions. (Compiling for size instead was tried: fewer distinct
# instructions, but twice as many run at each start.)
function(vexa_add_library name)
  cmake_parse_arguments(ARG "NOT_TRANSLATOR" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC vexa_includes ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  if(NOT ARG_NOT_TRANSLATOR)
    set_property(GLOBAL APPEND PROPERTY VEXA_TRANSLATOR_LIBRARIES ${name})
  endif()
endfunction()
