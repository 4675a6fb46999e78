/*
 * Moves descriptor sets, poll records and epoll events between subject memory and host structures;
 * the sets go through the bit-word routines, the others through their field tables.
 */
#include "fuse/syscalls-Slinux-Sx86/records/I386ReadinessLayouts.h"

#include <cstring>

#include "fuse/syscalls-Slinux-Sx86/records/I386BitWords.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"

void getFdSet(std::uint32_t address, std::uint32_t n, unsigned long* host) {
  // The length is whole 32-bit words in bytes: n = 33 needs 2 words and so gives 8, and n = 0
  // gives 0.
  getSubjectBitWords(address, subjectFdSetBytes(n), host);
}

void putFdSet(std::uint32_t address, std::uint32_t n, const unsigned long* host) {
  putSubjectBitWords(address, subjectFdSetBytes(n), host);
}

void getPollfds(std::uint32_t address, std::uint32_t count, struct pollfd* host) {
  getI386Records(i386record::POLLFD, address, host, count);
}

void putPollfds(std::uint32_t address, std::uint32_t count, const struct pollfd* host) {
  putI386Records(i386record::POLLFD, address, host, count);
}

struct epoll_event getEpollEvent(std::uint32_t address) {
  return getI386Record<struct epoll_event>(i386record::EPOLL_EVENT, address);
}

void putEpollEvents(std::uint32_t address, const struct epoll_event* host, std::uint32_t count) {
  putI386Records(i386record::EPOLL_EVENT, address, host, count);
}
