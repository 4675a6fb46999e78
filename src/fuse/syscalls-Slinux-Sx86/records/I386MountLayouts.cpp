#include "fuse/syscalls-Slinux-Sx86/records/I386MountLayouts.h"

#include <cstdint>
#include <cstring>

#include "fuse/vocabulary/LittleEndianFields.h"

namespace {

void convert32(const unsigned char* subject, unsigned char* host, std::size_t offset) {
  const std::uint32_t value = loadLittle32(subject + offset);
  std::memcpy(host + offset, &value, sizeof value);
}

void convert16(const unsigned char* subject, unsigned char* host, std::size_t offset) {
  const std::uint16_t value = loadLittle16(subject + offset);
  std::memcpy(host + offset, &value, sizeof value);
}

void copyBytes(const unsigned char* subject, unsigned char* host, std::size_t offset, std::size_t count) {
  std::memcpy(host + offset, subject + offset, count);
}

}  // namespace

void getNfsMountData(const unsigned char* subject, unsigned char* host) {
  convert32(subject, host, 0);      // version
  convert32(subject, host, 4);      // fd
  copyBytes(subject, host, 8, 32);  // old_root
  for (std::size_t offset = 40; offset <= 72; offset += 4)
    convert32(subject, host, offset);  // flags, rsize, wsize, timeo, retrans, acregmin .. acdirmax
  convert16(subject, host, 76);        // addr.sin_family
  copyBytes(subject, host, 78, 6);     // addr.sin_port and sin_addr, in network order
  copyBytes(subject, host, 92, 256);   // hostname
  convert32(subject, host, 348);       // namlen
  convert32(subject, host, 352);       // bsize
  convert16(subject, host, 356);       // root.size
  copyBytes(subject, host, 358, 64);   // root.data
}
