// libFuzzer target: one input is one file handed to the peeker by descriptor, with
// sections and symbols read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "binUtils/fileLoader-elf/ELFFilePeeker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("peeker-input", 0);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t part = write(fd, data + done, size - done);
    if (part <= 0) break;
    done += static_cast<std::size_t>(part);
  }
  for (bool readSections : {false, true}) {
    ELFFilePeeker peeker;
    peeker.setupPeeker(nullptr, readSections, fd);
    getElfMachineKind(&peeker);
    peeker.findNearestSymbolBelow(0x08049000, 2);
  }
  close(fd);
  return 0;
}
