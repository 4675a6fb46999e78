/*
 * Moves the records of the memory and descriptor calls between subject memory and host structures.
 * Each function picks a layout from the i386record tables and leaves field widths and byte order
 * to the shared record helpers. Both flock forms meet in the same host struct flock, so the
 * caller's choice of function alone decides which layout is used.
 */
#include "fuse/syscalls-Slinux-Sx86/records/I386DescriptorLayouts.h"

#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"

I386MmapArguments getMmapArguments(std::uint32_t address) {
  return getI386Record<I386MmapArguments>(i386record::MMAP_ARGUMENTS, address);
}

void getFlock(struct flock* host, std::uint32_t address) { getI386Records(i386record::FLOCK, address, host); }

void putFlock(std::uint32_t address, const struct flock* host) { putI386Records(i386record::FLOCK, address, host); }

void getFlock64(struct flock* host, std::uint32_t address) { getI386Records(i386record::FLOCK64, address, host); }

void putFlock64(std::uint32_t address, const struct flock* host) { putI386Records(i386record::FLOCK64, address, host); }

std::int64_t getLoff(std::uint32_t address) { return getI386Record<HostPosition>(i386record::LOFF, address).value; }

void putLoff(std::uint32_t address, std::int64_t position) {
  // The record helpers work on structures, so the bare position is wrapped in a one-field record
  // first.
  const HostPosition host{position};
  putI386Records(i386record::LOFF, address, &host);
}

std::int64_t getOff(std::uint32_t address) { return getI386Record<HostPosition>(i386record::OFFSET, address).value; }

void putOff(std::uint32_t address, std::int64_t position) {
  // The 32-bit layout keeps the low half: position 0x100000005 is stored as 5.
  const HostPosition host{position};
  putI386Records(i386record::OFFSET, address, &host);
}

void putDescriptorPair(std::uint32_t address, int first, int second) {
  const HostDescriptorPair host{first, second};
  putI386Records(i386record::DESCRIPTOR_PAIR, address, &host);
}

void getOwner(struct f_owner_ex* host, std::uint32_t address) { getI386Records(i386record::F_OWNER_EX, address, host); }

void putOwner(std::uint32_t address, const struct f_owner_ex* host) {
  putI386Records(i386record::F_OWNER_EX, address, host);
}
