#pragma once

#include <cstdint>

// The host's asynchronous I/O records in the kernel's own shapes: the forms the i386 records
// IOCB, IO_EVENT and AIO_RING convert to and from.
namespace hostaio {

// The header of a completion ring (the kernel's aio_ring); the events follow it.
struct RingHeader {
  std::uint32_t id, nr, head, tail, magic, compatFeatures, incompatFeatures, headerLength;
};

struct Event {
  std::uint64_t data, obj;
  std::int64_t res, res2;
};

// The host's struct iocb on this big-endian host: the key and the read-write flags share
// one 64-bit word, the flags first.
struct ControlBlock {
  std::uint64_t data;
  std::uint32_t rwFlags, key;
  std::uint16_t opcode;
  std::int16_t reqprio;
  std::uint32_t fildes;
  std::uint64_t buf, nbytes;
  std::int64_t offset;
  std::uint64_t reserved2;
  std::uint32_t flags, resfd;
};
static_assert(sizeof(RingHeader) == 32 && sizeof(Event) == 32 && sizeof(ControlBlock) == 64);

}  // namespace hostaio
