# Generates the thread-context offsets header in two steps (cmake -P):
#   STEP=probe:  FIELDS (the field list) -> OUTPUT, a C++ source whose assembly carries
#                one marker line per field with its offsetof value;
#   STEP=header: ASSEMBLY (that source compiled with -S) -> OUTPUT, the header.
if(STEP STREQUAL "probe")
  file(STRINGS ${FIELDS} lines)
  set(text "// Generated from ThreadContextFields.txt: offset probe, compiled to assembly only.\n")
  string(APPEND text "#include <cstddef>\n#include \"subjectMachineStateManager/common/ThreadContext.h\"\n")
  string(APPEND text "#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n")
  string(APPEND text "#define VEXA_OFFSET(name, value) asm volatile(\"\\n.ascii \\\"@@OFFSET \" name \" %0\\\"\" : : \"n\"(value))\n")
  string(APPEND text "void threadContextOffsetProbe() {\n")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" field)
    if(field STREQUAL "" OR field MATCHES "^#")
      continue()
    endif()
    string(REPLACE "." "_" name "${field}")
    string(APPEND text "  VEXA_OFFSET(\"ThreadContext_${name}\", offsetof(ThreadContext, ${field}));\n")
  endforeach()
  string(APPEND text "  VEXA_OFFSET(\"ThreadContext_size\", sizeof(ThreadContext));\n}\n")
  file(WRITE ${OUTPUT} "${text}")
elseif(STEP STREQUAL "header")
  include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/OffsetsHeader.cmake)
  write_offsets_header(${ASSEMBLY} ${OUTPUT}
    "// Generated at build time from ThreadContextFields.txt: byte offsets of thread-context\n// fields for assembly code. Do not edit.\n")
else()
  message(FATAL_ERROR "STEP must be probe or header")
endif()
