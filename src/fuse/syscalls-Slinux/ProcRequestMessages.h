#pragma once

#include <cstddef>
#include <cstdint>

// The /proc requests one translator sends another about a process the other runs: the
// 328-byte block of the peer packet, the request kinds with their reply kinds, and the
// request messages that follow the block. Messages are written in two passes (the sizes,
// then the bytes) from one description of their fields, and read back from a received
// payload without ever reading past its end. Integers are in the machine's own order;
// a 64-bit value is written high half first, a string with its zero byte.

struct ProcPassthroughBlock {
  std::uint32_t kind;  // a request kind, or in a reply its reply kind
  std::int32_t result;  // reply: the operation's value, or the errno when error is set
  std::uint8_t error;
  std::uint8_t unused1[3];
  std::uint32_t pid;  // request: the process or thread whose entry is meant
  std::uint8_t unused2[312];
};
static_assert(sizeof(ProcPassthroughBlock) == 328, "the peer packet's block");

enum ProcRequestKind : std::uint32_t {
  PROC_REQ_OPEN,
  PROC_REQ_STAT,
  PROC_REQ_LSTAT,
  PROC_REQ_PREAD,
  PROC_REQ_PWRITE,
  PROC_REQ_READLINK,
  PROC_REQ_GETDENTS,
  PROC_REQ_GETDENTS64,
  PROC_REQ_ACCESS,
  PROC_REQ_UTIME,
  PROC_REQ_UTIMES,
  PROC_REQ_UTIMENSAT,
  PROC_REQ_CHDIR,
  PROC_REQ_STATFS,
  PROC_REQ_LINK_OLD,
  PROC_REQ_LINK_NEW,
  PROC_REQ_UNLINK,
  PROC_REQ_RENAME_OLD,
  PROC_REQ_RENAME_NEW,
  PROC_REQ_MKDIR,
  PROC_REQ_RMDIR,
  PROC_REQ_MKNOD,
  PROC_REQ_SYMLINK,
  PROC_REQ_NOP,
  PROC_REQ_REWRITE_PATH,
  PROC_REQ_CANONICALISE,
  PROC_REQ_EXE_PATH,
  PROC_REQ_PROCESS_NAME,
  PROC_REQ_KINDS
};

// The reply to a request for a pid the serving process does not run.
constexpr std::uint32_t PROC_REPLY_NO_SUCH_PROCESS = 52;
// The reply kind of each request kind.
std::uint32_t procReplyKind(ProcRequestKind kind);

// One pass over a message's fields: counting their sizes, writing them, or reading them
// back from a payload.
class ProcFieldWalk {
 public:
  enum Mode { COUNT, WRITE, READ };
  ProcFieldWalk(Mode mode, unsigned char* cursor, const unsigned char* end) : mode(mode), cursor(cursor), end(end) {}

  void string(const char*& text);
  void u8(std::uint8_t& value);
  void u32(std::uint32_t& value);
  void i32(std::int32_t& value);
  void u64(std::uint64_t& value);
  // count bytes whose count was walked before (a read checks it against what is left).
  void bytes(const void*& data, std::uint64_t count);

  Mode mode;
  unsigned char* cursor;
  const unsigned char* end;
  std::uint64_t counted = 0;
  bool failed = false;  // a read found the payload too short or a string without its end

 private:
  bool room(std::uint64_t count);
};

// The base of the request messages. serialise builds the buffer once (a second call
// returns it as it is); deserialise reads the fields from a received payload, in place
// (strings and data point into it): false when the payload does not hold them.
class ProcRequestMessage {
 public:
  virtual ~ProcRequestMessage();
  bool deserialise(const unsigned char* payload, std::size_t length);
  unsigned char* serialise();
  std::int32_t getSize() const { return static_cast<std::int32_t>(size); }

  const char* path = "";

 protected:
  // Every field after the path, in their order.
  virtual void walkFields(ProcFieldWalk& walk) { (void)walk; }

 private:
  void walk(ProcFieldWalk& fields);

  unsigned char* buffer = nullptr;
  std::uint32_t size = 0;
};

class ProcPathRequest : public ProcRequestMessage {};

class ProcPathIntRequest : public ProcRequestMessage {
 public:
  std::int32_t value = 0;

 protected:
  void walkFields(ProcFieldWalk& walk) override { walk.i32(value); }
};

class ProcPathU32Request : public ProcRequestMessage {
 public:
  std::uint32_t size = 0;

 protected:
  void walkFields(ProcFieldWalk& walk) override { walk.u32(size); }
};

class ProcPathU64Request : public ProcRequestMessage {
 public:
  std::uint64_t size = 0;

 protected:
  void walkFields(ProcFieldWalk& walk) override { walk.u64(size); }
};

class ProcAccessRequest : public ProcRequestMessage {
 public:
  std::int32_t mode = 0;
  std::int32_t flags = 0;

 protected:
  void walkFields(ProcFieldWalk& walk) override {
    walk.i32(mode);
    walk.i32(flags);
  }
};

class ProcPreadRequest : public ProcRequestMessage {
 public:
  std::uint64_t count = 0;
  std::uint64_t offset = 0;

 protected:
  void walkFields(ProcFieldWalk& walk) override {
    walk.u64(count);
    walk.u64(offset);
  }
};

// The data travel as exactly count bytes, whatever they hold.
class ProcPwriteRequest : public ProcRequestMessage {
 public:
  std::uint64_t count = 0;
  std::uint64_t position = 0;
  const void* data = nullptr;

 protected:
  void walkFields(ProcFieldWalk& walk) override {
    walk.u64(count);
    walk.u64(position);
    walk.bytes(data, count);
  }
};

// timesAbsent 1: no times were given (both become now); the times are carried either way.
class ProcUtimeRequest : public ProcRequestMessage {
 public:
  std::uint8_t timesAbsent = 1;
  std::uint64_t access = 0;
  std::uint64_t modification = 0;

 protected:
  void walkFields(ProcFieldWalk& walk) override {
    walk.u8(timesAbsent);
    walk.u64(access);
    walk.u64(modification);
  }
};

// Each time a pair: seconds, then microseconds (utimes) or nanoseconds (utimensat).
class ProcUtimesRequest : public ProcRequestMessage {
 public:
  std::uint8_t timesAbsent = 1;
  std::uint64_t times[2][2] = {};

 protected:
  void walkFields(ProcFieldWalk& walk) override {
    walk.u8(timesAbsent);
    for (auto& time : times) {
      walk.u64(time[0]);
      walk.u64(time[1]);
    }
  }
};

class ProcUtimensatRequest : public ProcUtimesRequest {
 public:
  std::uint32_t flags = 0;

 protected:
  void walkFields(ProcFieldWalk& walk) override {
    ProcUtimesRequest::walkFields(walk);
    walk.u32(flags);
  }
};
