// libFuzzer target: one input is one file handed to the peeker by descriptor, with
// sections and symbols read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "binUtils/fileLoader-elf/ELFFilePeeker.h"
#include "fuzzing/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = fuzzInputFile(data, size);
  if (fd < 0) return 0;
  for (bool readSections : {false, true}) {
    ELFFilePeeker peeker;
    peeker.setupPeeker(nullptr, readSections, fd);
    getElfMachineKind(&peeker);
    peeker.findNearestSymbolBelow(0x08049000, 2);
  }
  close(fd);
  return 0;
}
