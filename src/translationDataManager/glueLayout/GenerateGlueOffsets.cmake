# Makes the glue's offsets header (cmake -P): ASSEMBLY is GlueOffsets.probe compiled with
# -S; each "@@OFFSET NAME VALUE" marker in it becomes "#define NAME VALUE" in OUTPUT.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/OffsetsHeader.cmake)
write_offsets_header(${ASSEMBLY} ${OUTPUT}
  "// Generated at build time from GlueOffsets.probe: byte offsets and pinned registers for\n// the run glue, the exec stubs and the back end, as the compiler lays the structures out\n// and PinnedRegisters.h pins them. Do not edit.\n")
