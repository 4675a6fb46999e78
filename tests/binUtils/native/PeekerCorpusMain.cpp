// Host-native run of the peeker over the real fixtures and the malformed corpus, built
// with AddressSanitizer and UndefinedBehaviorSanitizer. Arguments: the dynamic and static
// i386 programs, further real programs, and last a directory that receives every file as
// a seed for the fuzzing target.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "../MalformedCorpus.h"
#include "binUtils/fileLoader-elf/ELFFilePeeker.h"

namespace {

void peekEveryWay(const std::string& path) {
  for (bool readSections : {false, true}) {
    ELFFilePeeker byPath;
    byPath.setupPeeker(path.c_str(), readSections, -1);
    getElfMachineKind(&byPath);
    byPath.findNearestSymbolBelow(0x08049000, 2);
    const int fd = open(path.c_str(), O_RDONLY);
    ELFFilePeeker byFd;
    byFd.setupPeeker(nullptr, readSections, fd);
    byFd.findNearestSymbolBelow(0xffffffff, 1);
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DYNAMIC STATIC [PROGRAM...] SEED_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string seeds = argv[argc - 1];
  std::vector<CorpusEntry> entries = malformedCorpus(ElfWriter::fromFile(argv[1]), ElfWriter::fromFile(argv[2]));
  for (int i = 1; i < argc - 1; ++i) entries.push_back({argv[i], ElfWriter::fromFile(argv[i])});
  unsigned count = 0;
  for (const CorpusEntry& entry : entries) {
    const std::string path = entry.file.save("peekercorpus");
    peekEveryWay(path);
    const std::string seed = seeds + "/seed" + std::to_string(count++);
    rename(path.c_str(), seed.c_str());
  }
  std::printf("peeked %u files\n", count);
  return 0;
}
