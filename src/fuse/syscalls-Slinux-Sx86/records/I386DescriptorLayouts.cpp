#include "fuse/syscalls-Slinux-Sx86/records/I386DescriptorLayouts.h"

#include <cstring>

#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/vocabulary/LittleEndianFields.h"
#include "fuse/vocabulary/SubjectBytes.h"

void getMmapArguments(std::uint32_t words[I386_MMAP_ARGUMENT_WORDS], std::uint32_t address) {
  std::uint8_t subject[I386_MMAP_ARGUMENT_BYTES];
  copyFromSubject(subject, address, sizeof subject);
  for (std::uint32_t i = 0; i < I386_MMAP_ARGUMENT_WORDS; ++i) words[i] = loadLittle32(subject + 4 * i);
}

void getFlock(struct flock* host, std::uint32_t address) { getI386Records(i386record::FLOCK, address, host); }

void putFlock(std::uint32_t address, const struct flock* host) { putI386Records(i386record::FLOCK, address, host); }

void getFlock64(struct flock* host, std::uint32_t address) { getI386Records(i386record::FLOCK64, address, host); }

void putFlock64(std::uint32_t address, const struct flock* host) { putI386Records(i386record::FLOCK64, address, host); }

std::int64_t getLoff(std::uint32_t address) {
  std::uint8_t subject[I386_LOFF_BYTES];
  copyFromSubject(subject, address, sizeof subject);
  return static_cast<std::int64_t>(loadLittle64(subject));
}

void putLoff(std::uint32_t address, std::int64_t position) {
  std::uint8_t subject[I386_LOFF_BYTES];
  storeLittle64(subject, static_cast<std::uint64_t>(position));
  copyToSubject(address, subject, sizeof subject);
}

void putDescriptorPair(std::uint32_t address, int first, int second) {
  std::uint8_t subject[I386_DESCRIPTOR_PAIR_BYTES];
  storeLittle32(subject, static_cast<std::uint32_t>(first));
  storeLittle32(subject + 4, static_cast<std::uint32_t>(second));
  copyToSubject(address, subject, sizeof subject);
}

void getOwner(struct f_owner_ex* host, std::uint32_t address) { getI386Records(i386record::F_OWNER_EX, address, host); }

void putOwner(std::uint32_t address, const struct f_owner_ex* host) {
  putI386Records(i386record::F_OWNER_EX, address, host);
}
