# Used by the offsets-header scripts (cmake -P): turns each "@@OFFSET NAME VALUE" marker in
# ASSEMBLY (a probe source compiled with -S) into "#define NAME VALUE" in OUTPUT, under the
# given comment lines; OUTPUT is rewritten only when its text changes.
function(write_offsets_header assembly output comment)
  file(STRINGS ${assembly} markers REGEX "@@OFFSET ")
  set(text "#pragma once\n${comment}")
  foreach(marker IN LISTS markers)
    string(REGEX MATCH "@@OFFSET ([A-Za-z0-9_]+) ([0-9]+)" matched "${marker}")
    if(NOT matched)
      message(FATAL_ERROR "unreadable offset marker: ${marker}")
    endif()
    string(APPEND text "#define ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
  endforeach()
  file(WRITE ${output}.tmp "${text}")
  file(COPY_FILE ${output}.tmp ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.tmp)
endfunction()
