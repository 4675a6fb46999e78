# Host-native runs of the parsers that read outside input (ELF files, configuration
# files): sanitizer builds and short libFuzzer runs, made with the host's clang++. Only
# where clang++ can build a libFuzzer program with AddressSanitizer and
# UndefinedBehaviorSanitizer; VEXA_HOST_FUZZING says whether it can (probed at each
# configuration, so that a clang++ installed later is found).
# VEXA_HOST_FUZZING_FLAGS are the compile flags every such program shares.
find_program(VEXA_HOST_CLANGXX clang++)
set(VEXA_HOST_FUZZING FALSE)
if(VEXA_HOST_CLANGXX)
  set(host_fuzzing_probe ${CMAKE_BINARY_DIR}/hostFuzzingProbe.cpp)
  file(WRITE ${host_fuzzing_probe} "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${VEXA_HOST_CLANGXX} -fsanitize=fuzzer,address,undefined ${host_fuzzing_probe}
      -o ${CMAKE_BINARY_DIR}/hostFuzzingProbe
    RESULT_VARIABLE host_fuzzing_probe_result OUTPUT_QUIET ERROR_QUIET)
  if(host_fuzzing_probe_result EQUAL 0)
    set(VEXA_HOST_FUZZING TRUE)
  endif()
endif()
set(VEXA_HOST_FUZZING_FLAGS -std=c++17 -g -O1 -fno-sanitize-recover=all -I${PROJECT_SOURCE_DIR}/src
  -I${PROJECT_SOURCE_DIR}/tests)

# A test that only says it was skipped, for a host without such a clang++.
function(vexa_add_skipped_host_fuzzing_test name)
  add_test(NAME ${name}
    COMMAND sh -c "echo 'clang++ with sanitizers and libFuzzer is not installed: skipped'; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
