// The serving side of the /proc requests other translators send: each kind answered from a
// recording provider with its reply kind and payload, a process this translator does not
// run, hostile requests, and the kernel's rule for who may read the guarded files.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "fuse/syscalls-Slinux/ProcPassthroughPacketHandler.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "jxDaemon/common/JxCommHeader.h"
#include "utilities/common/ScopedLink.h"

namespace {

using Reply = ProcPassthroughPacketHandler::Reply;
using Requester = ProcPassthroughPacketHandler::Requester;

std::vector<std::string> calls;  // "operation path user size"

std::string record(const char* operation, const char* path, uid_t user, std::uint64_t size = 0) {
  calls.push_back(std::string(operation) + " " + path + " " + std::to_string(user) + " " + std::to_string(size));
  return calls.back();
}

SyscallReturn recordingResolver(pid_t, SyscallError, uid_t user, const char* path, char* out, std::size_t size) {
  record("resolve", path, user, size);
  std::strcpy(out, "/host/resolved");
  return 0;
}

class ProcPeerRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.registerWithThreadManager();
    calls.clear();
  }
  // The datagram of a request: header, block and the message's bytes.
  std::vector<unsigned char> datagram(std::uint32_t kind, std::uint32_t pid, ProcRequestMessage* message) {
    std::vector<unsigned char> bytes(JX_HEADER_SIZE + sizeof(ProcPassthroughBlock), 0);
    ProcPassthroughBlock block{};
    block.kind = kind;
    block.pid = pid;
    std::memcpy(bytes.data() + JX_HEADER_SIZE, &block, sizeof block);
    if (message != nullptr) {
      const unsigned char* body = message->serialise();
      bytes.insert(bytes.end(), body, body + message->getSize());
    }
    return bytes;
  }
  Reply serve(const std::vector<unsigned char>& bytes, uid_t user = 0, gid_t group = 0) {
    Reply reply;
    ProcPassthroughPacketHandler::serve(bench.context, bytes.data(), bytes.size(),
                                        Requester{getpid(), user, group}, &reply);
    return reply;
  }
  Reply serve(std::uint32_t kind, ProcRequestMessage* message, uid_t user = 0) {
    return serve(datagram(kind, static_cast<std::uint32_t>(getpid()), message), user);
  }
  std::string own(const std::string& rest) const { return "/proc/" + std::to_string(getpid()) + rest; }

  syscallbench::Bench bench;
  ScopedLink<decltype(FuseLinks::procOwnOpen)> open{
      FuseLinks::procOwnOpen, [](pid_t, SyscallError, uid_t user, const char* path, char** data) -> SyscallReturn {
        record("open", path, user);
        *data = new char[5];
        std::memcpy(*data, "TEXT!", 5);
        return 5;
      }};
  ScopedLink<decltype(FuseLinks::procOwnPread)> pread{
      FuseLinks::procOwnPread, [](pid_t, SyscallError, uid_t user, const char* path, void* buffer, std::size_t count,
                                  off_t offset) -> SyscallReturn {
        record("pread", path, user, count);
        if (offset >= 3) return 0;
        std::memcpy(buffer, "abc" + offset, static_cast<std::size_t>(3 - offset));
        return 3 - offset;
      }};
  ScopedLink<decltype(FuseLinks::procOwnStat)> stat{
      FuseLinks::procOwnStat, [](pid_t, SyscallError error, uid_t user, const char* path, struct stat*) -> SyscallReturn {
        record("stat", path, user);
        return error.fail(ENOENT);
      }};
  ScopedLink<decltype(FuseLinks::procOwnReadlink)> readlink{
      FuseLinks::procOwnReadlink, [](pid_t, SyscallError, uid_t user, const char* path, char* buffer,
                                     std::size_t size) -> SyscallReturn {
        record("readlink", path, user, size);
        std::memcpy(buffer, "/x", 2);
        return 2;
      }};
  ScopedLink<decltype(FuseLinks::procOwnPwrite)> pwrite{
      FuseLinks::procOwnPwrite, [](ThreadContext*, pid_t, SyscallError, uid_t user, const char* path, const void* data,
                                   std::size_t count, off_t) -> SyscallReturn {
        record("pwrite", (std::string(path) + " " + std::string(static_cast<const char*>(data), count)).c_str(), user,
               count);
        return static_cast<SyscallReturn>(count);
      }};
  ScopedLink<FuseLinks::ProcOwnResolver> unlink{FuseLinks::procOwnUnlink, &recordingResolver};
  ScopedLink<FuseLinks::ProcOwnResolver> canonical{FuseLinks::procOwnCanonicalise, &recordingResolver};
};

TEST_F(ProcPeerRequests, EachKindIsAnsweredWithItsReplyAndPayload) {
  ProcPathRequest status;
  status.path = "/proc/self/status";
  Reply opened = serve(PROC_REQ_OPEN, &status);
  EXPECT_EQ(opened.block.kind, 28u);
  EXPECT_EQ(opened.block.result, 5);
  EXPECT_EQ(std::string(opened.payload.begin(), opened.payload.end()), "TEXT!");
  // A failed stat still carries the whole record.
  Reply stated = serve(PROC_REQ_STAT, &status);
  EXPECT_EQ(stated.block.kind, 29u);
  EXPECT_EQ(stated.block.error, 1);
  EXPECT_EQ(stated.block.result, ENOENT);
  EXPECT_EQ(stated.payload.size(), 144u);
  // A read at the end answers 0 with nothing.
  ProcPreadRequest read;
  read.path = "/proc/self/cmdline";
  read.count = 100;
  read.offset = 3;
  Reply atEnd = serve(PROC_REQ_PREAD, &read);
  EXPECT_EQ(atEnd.block.kind, 31u);
  EXPECT_EQ(atEnd.block.result, 0);
  EXPECT_TRUE(atEnd.payload.empty());
  read.offset = 1;
  ProcPreadRequest again;
  again.path = read.path;
  again.count = 100;
  again.offset = 1;
  EXPECT_EQ(serve(PROC_REQ_PREAD, &again).payload, (std::vector<unsigned char>{'b', 'c'}));
  // A resolver's whole buffer travels back.
  ProcPathIntRequest unlinked;
  unlinked.path = "/proc/self/fd/3";
  unlinked.value = 4096;
  Reply resolved = serve(PROC_REQ_UNLINK, &unlinked);
  EXPECT_EQ(resolved.block.kind, 44u);
  EXPECT_EQ(resolved.payload.size(), 4096u);
  EXPECT_STREQ(reinterpret_cast<const char*>(resolved.payload.data()), "/host/resolved");
  // Written data arrive with their count.
  ProcPwriteRequest write;
  write.path = "/proc/self/sched";
  write.count = 3;
  write.data = "0\0z";
  Reply written = serve(PROC_REQ_PWRITE, &write);
  EXPECT_EQ(written.block.kind, 32u);
  EXPECT_EQ(written.block.result, 3);
  EXPECT_EQ(calls.back(), std::string("pwrite /proc/self/sched 0") + " 0 3");
  // No path: the process name, at most 16 bytes with its zero.
  Reply name = serve(PROC_REQ_PROCESS_NAME, nullptr);
  EXPECT_EQ(name.block.kind, 56u);
  ASSERT_FALSE(name.payload.empty());
  EXPECT_LE(name.payload.size(), 16u);
  EXPECT_EQ(name.payload.back(), 0);
  EXPECT_EQ(serve(PROC_REQ_NOP, nullptr).block.kind, 51u);
  // "/proc" in a canonicalisation goes to the provider.
  ProcPathRequest proc;
  proc.path = "/proc";
  Reply canonical = serve(PROC_REQ_CANONICALISE, &proc);
  EXPECT_EQ(canonical.block.kind, 54u);
  EXPECT_EQ(calls.back(), "resolve /proc 0 4096");
  EXPECT_STREQ(reinterpret_cast<const char*>(canonical.payload.data()), "/host/resolved");
}

TEST_F(ProcPeerRequests, AProcessThisTranslatorDoesNotRunIsNoEntry) {
  ProcPathRequest status;
  status.path = "/proc/1/status";
  Reply reply = serve(datagram(PROC_REQ_OPEN, 1, &status));
  EXPECT_EQ(reply.block.kind, PROC_REPLY_NO_SUCH_PROCESS);
  EXPECT_EQ(reply.block.result, ENOENT);
  EXPECT_EQ(reply.block.error, 1);
  EXPECT_TRUE(calls.empty());
}

TEST_F(ProcPeerRequests, HostileRequestsGetAnErrorAndReachNoProvider) {
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  ProcPathRequest valid;
  valid.path = "/proc/self/status";
  std::vector<unsigned char> unterminated = datagram(PROC_REQ_OPEN, pid, &valid);
  unterminated.pop_back();  // the path's zero byte
  ProcPathRequest other;
  other.path = "/proc/1/status";
  ProcPathRequest outside;
  outside.path = "/etc/shadow";
  ProcPathRequest escaping;
  escaping.path = "/proc/selfish";
  ProcPreadRequest huge;
  huge.path = "/proc/self/cmdline";
  huge.count = 0xffffffffULL;
  std::vector<unsigned char> shortPwrite;
  {
    ProcPwriteRequest write;
    write.path = "/proc/self/sched";
    write.count = 3;
    write.data = "abc";
    shortPwrite = datagram(PROC_REQ_PWRITE, pid, &write);
    shortPwrite.pop_back();
  }
  const struct {
    const char* label;
    std::vector<unsigned char> bytes;
    int error;
  } rows[] = {
      {"kind 99", datagram(99, pid, &valid), EINVAL},
      {"a path without its zero byte", unterminated, EINVAL},
      {"no message at all", datagram(PROC_REQ_OPEN, pid, nullptr), EINVAL},
      {"another process's path", datagram(PROC_REQ_OPEN, pid, &other), ENOENT},
      {"a path outside /proc", datagram(PROC_REQ_OPEN, pid, &outside), ENOENT},
      {"a name that only begins like self", datagram(PROC_REQ_OPEN, pid, &escaping), ENOENT},
      {"a pread of 2^32-1 bytes", datagram(PROC_REQ_PREAD, pid, &huge), EINVAL},
      {"a pwrite whose count exceeds its data", shortPwrite, EINVAL},
  };
  for (const auto& row : rows) {
    const Reply reply = serve(row.bytes);
    EXPECT_EQ(reply.block.error, 1) << row.label;
    EXPECT_EQ(reply.block.result, row.error) << row.label;
  }
  EXPECT_TRUE(calls.empty()) << calls.front();
  // A readlink of 2^31 bytes is served with a path's room.
  ProcPathU64Request link;
  link.path = "/proc/self/exe";
  link.size = 1ULL << 31;
  const Reply reply = serve(PROC_REQ_READLINK, &link);
  EXPECT_EQ(reply.block.result, 2);
  EXPECT_EQ(calls.back(), "readlink /proc/self/exe 0 4096");
}

TEST_F(ProcPeerRequests, GuardedFilesOnlyForARequesterThatMayTraceTheProcess) {
  ASSERT_EQ(geteuid(), 0u) << "the table assumes root";
  const struct {
    const char* path;
    uid_t user;
    bool refused;
  } rows[] = {
      {"/proc/self/status", 65534, false}, {"/proc/self/cmdline", 65534, false}, {"/proc/self/stat", 65534, false},
      {"/proc/self/environ", 65534, true}, {"/proc/self/maps", 65534, true},     {"/proc/self/fd/0", 65534, true},
      {"/proc/self/mem", 65534, true},     {"/proc/self/environ", 0, false},
  };
  for (const auto& row : rows) {
    ProcPathRequest request;
    request.path = row.path;
    const Reply reply = serve(PROC_REQ_OPEN, &request, row.user);
    EXPECT_EQ(reply.block.error == 1 && reply.block.result == EACCES, row.refused) << row.path << " " << row.user;
  }
  // The exe path and a world path outside /proc likewise.
  EXPECT_EQ(serve(PROC_REQ_EXE_PATH, nullptr, 65534).block.result, EACCES);
  ProcPathRequest world;
  world.path = "/etc";
  EXPECT_EQ(serve(PROC_REQ_CANONICALISE, &world, 65534).block.result, EACCES);
  // The same user with the process's own ids passes while the process is dumpable.
  EXPECT_TRUE(ProcPassthroughPacketHandler::mayInspect(Requester{1, 0, 0}));
  EXPECT_FALSE(ProcPassthroughPacketHandler::mayInspect(Requester{1, 65534, 65534}));
  EXPECT_FALSE(ProcPassthroughPacketHandler::mayInspect(Requester{1, getuid() + 1, getgid()}));
}

}  // namespace
