/*
 * Moves the descriptor sets, poll entries and epoll events of the readiness calls between host
 * structures and subject memory. Each record passes through a small byte image, so the host's
 * padding and byte order stay out of the subject's layout. Descriptor sets go to the bit-word
 * helpers, with their byte length derived from n.
 */
#include "fuse/syscalls-Slinux-Sx86/I386ReadinessLayouts.h"

#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/syscalls-Slinux-Sx86/I386BitWords.h"
#include "fuse/syscalls-Slinux/LittleEndianFields.h"

void getFdSet(std::uint32_t address, std::uint32_t n, unsigned long* host) {
  getSubjectBitWords(address, subjectFdSetBytes(n), host);
}

void putFdSet(std::uint32_t address, std::uint32_t n, const unsigned long* host) {
  putSubjectBitWords(address, subjectFdSetBytes(n), host);
}

void getPollfds(std::uint32_t address, std::uint32_t count, struct pollfd* host) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t image[I386_POLLFD_BYTES];
    copyFromSubject(image, address + i * I386_POLLFD_BYTES, sizeof image);
    // The cast keeps the sign: a stored 0xffffffff becomes -1, a descriptor that poll skips.
    host[i].fd = static_cast<int>(loadLittle32(image));
    host[i].events = static_cast<short>(loadLittle16(image + 4));
    host[i].revents = static_cast<short>(loadLittle16(image + 6));
  }
}

void putPollfds(std::uint32_t address, std::uint32_t count, const struct pollfd* host) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t image[I386_POLLFD_BYTES];
    storeLittle32(image, static_cast<std::uint32_t>(host[i].fd));
    storeLittle16(image + 4, static_cast<std::uint16_t>(host[i].events));
    storeLittle16(image + 6, static_cast<std::uint16_t>(host[i].revents));
    copyToSubject(address + i * I386_POLLFD_BYTES, image, sizeof image);
  }
}

struct epoll_event getEpollEvent(std::uint32_t address) {
  std::uint8_t image[I386_EPOLL_EVENT_BYTES];
  copyFromSubject(image, address, sizeof image);
  struct epoll_event host;
  std::memset(&host, 0, sizeof host);
  host.events = loadLittle32(image);
  // The data is opaque to the kernel, so its bytes are copied unswapped. putEpollEvents copies
  // them back the same way, and the subject gets exactly the bytes it registered.
  std::memcpy(&host.data, image + 4, sizeof host.data);
  return host;
}

void putEpollEvents(std::uint32_t address, const struct epoll_event* host, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t image[I386_EPOLL_EVENT_BYTES];
    storeLittle32(image, host[i].events);
    std::memcpy(image + 4, &host[i].data, sizeof host[i].data);
    copyToSubject(address + i * I386_EPOLL_EVENT_BYTES, image, sizeof image);
  }
}
