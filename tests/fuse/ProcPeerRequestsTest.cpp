// The serving side of the /proc requests other translators send: each kind answered from a
// recording provider with its reply kind and payload, a process this translator does not
// run, hostile requests, and the kernel's rule for who may read the guarded files.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ProcPassthroughPacketHandler.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "jxDaemon/client/DaemonPacket.h"
#include "jxDaemon/common/JxCommHeader.h"
#include "utilities/common/ScopedLink.h"

namespace {

using Reply = ProcPassthroughPacketHandler::Reply;
using Requester = ProcPassthroughPacketHandler::Requester;

std::vector<std::string> calls;  // "operation path user size"

// Path and user are kept in one string, so a test can compare a whole provider call at once.
// Providers without a size leave it at 0.
std::string record(const char* operation, const char* path, uid_t user, std::uint64_t size = 0) {
  calls.push_back(std::string(operation) + " " + path + " " + std::to_string(user) + " " + std::to_string(size));
  return calls.back();
}

// The resolvers in the order of the links below, each recorded under its own name.
constexpr const char* RESOLVERS[] = {"chdir", "link old",   "link new", "unlink", "rename old",  "rename new",
                                     "mkdir", "rmdir",      "mknod",    "symlink", "canonicalise"};

// A link takes a plain function without captured state, so the name to record is chosen by the
// template argument: recordingResolver<3> records "unlink".
template <int N>
SyscallReturn recordingResolver(pid_t, SyscallError, uid_t user, const char* path, char* out, std::size_t size) {
  // The recorded size is the room the handler offers, which shows whether it passed on the
  // request's value or chose its own.
  record(RESOLVERS[N], path, user, size);
  // The text takes 15 bytes with its zero and size is not consulted, so a request to a resolver
  // has to offer at least that much; the tests use 64 and 4096.
  std::strcpy(out, "/host/resolved");
  return 0;
}

// The recording providers are members, so they are in place before SetUp runs and stay for the
// whole test body. They capture nothing and report through the file's calls list.
class ProcPeerRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.registerWithThreadManager();
    // The list outlives a single test, so without this a test that expects no provider call would
    // see those of the one before.
    calls.clear();
  }
  // The datagram of a request: header, block and the message's bytes.
  std::vector<unsigned char> datagram(std::uint32_t kind, std::uint32_t pid, ProcRequestMessage* message) {
    // Header and block start as zero bytes; the block is then copied over its part, and sealed()
    // fills in the length word.
    std::vector<unsigned char> bytes(JX_HEADER_SIZE + sizeof(ProcPassthroughBlock), 0);
    ProcPassthroughBlock block{};
    block.kind = kind;
    block.pid = pid;
    std::memcpy(bytes.data() + JX_HEADER_SIZE, &block, sizeof block);
    // A null message leaves header and block alone, which is a complete request for the kinds that
    // carry no path.
    if (message != nullptr) {
      const unsigned char* body = message->serialise();
      bytes.insert(bytes.end(), body, body + message->getSize());
    }
    return sealed(bytes);
  }
  // The datagram with its length word counting what follows the block, plus skew.
  static std::vector<unsigned char> sealed(std::vector<unsigned char> bytes, std::int64_t skew = 0) {
    JxCommHeader header;
    // The header is copied out, changed and copied back, because a byte vector holds no
    // JxCommHeader object to write through.
    std::memcpy(&header, bytes.data(), sizeof header);
    // With skew 0 the word agrees with the bytes present, and a request without a message gets 0.
    // A skew of 1 or -1 makes the word claim one byte more or less than there is. The sum is
    // signed so that a negative skew can be added.
    header.putU32(DaemonPacket::LENGTH_WORD,
                  static_cast<std::uint32_t>(
                      static_cast<std::int64_t>(bytes.size() - JX_HEADER_SIZE - sizeof(ProcPassthroughBlock)) + skew));
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
  }
  // The handler is called directly, without a socket, so the requester's credentials are whatever
  // the test passes. The default is user and group 0, which keeps the permission rule out of the
  // tests that are about something else.
  Reply serve(const std::vector<unsigned char>& bytes, uid_t user = 0, gid_t group = 0) {
    Reply reply;
    ProcPassthroughPacketHandler::serve(bench.context, bytes.data(), bytes.size(),
                                        Requester{getpid(), user, group}, &reply);
    return reply;
  }
  // This form addresses the request to the test process itself, the one process whose requests are
  // answered here.
  Reply serve(std::uint32_t kind, ProcRequestMessage* message, uid_t user = 0) {
    return serve(datagram(kind, static_cast<std::uint32_t>(getpid()), message), user);
  }
  // Spells the path with the pid's digits instead of "self".
  std::string own(const std::string& rest) const { return "/proc/" + std::to_string(getpid()) + rest; }

  syscallbench::Bench bench;
  // The text is handed over without a terminating zero, so the payload's length can come from the
  // result alone. The buffer is new on each call and the provider keeps no pointer to it.
  ScopedLink<decltype(FuseLinks::procOwnOpen)> open{
      FuseLinks::procOwnOpen, [](pid_t, SyscallError, uid_t user, const char* path, char** data) -> SyscallReturn {
        record("open", path, user);
        *data = new char[5];
        std::memcpy(*data, "TEXT!", 5);
        return 5;
      }};
  // This models a file of three bytes, "abc". Offset 1 copies "bc" and returns 2; offset 3 is the
  // end and returns 0. The count is recorded but does not shorten the copy, so a request should
  // ask for at least what remains.
  ScopedLink<decltype(FuseLinks::procOwnPread)> pread{
      FuseLinks::procOwnPread, [](pid_t, SyscallError, uid_t user, const char* path, void* buffer, std::size_t count,
                                  off_t offset) -> SyscallReturn {
        record("pread", path, user, count);
        if (offset >= 3) return 0;
        std::memcpy(buffer, "abc" + offset, static_cast<std::size_t>(3 - offset));
        return 3 - offset;
      }};
  // Fails on purpose and leaves the record unfilled, so that the failure path of a reply with a
  // fixed-size payload is exercised.
  ScopedLink<decltype(FuseLinks::procOwnStat)> stat{
      FuseLinks::procOwnStat, [](pid_t, SyscallError error, uid_t user, const char* path, struct stat*) -> SyscallReturn {
        record("stat", path, user);
        return error.fail(ENOENT);
      }};
  // Like the system call, it returns the length and writes no terminating zero.
  ScopedLink<decltype(FuseLinks::procOwnReadlink)> readlink{
      FuseLinks::procOwnReadlink, [](pid_t, SyscallError, uid_t user, const char* path, char* buffer,
                                     std::size_t size) -> SyscallReturn {
        record("readlink", path, user, size);
        std::memcpy(buffer, "/x", 2);
        return 2;
      }};
  // The data are joined to the path so that one record shows both. record() takes a C string, so
  // data with a zero byte appear only up to it, while the recorded count still gives the full
  // length.
  ScopedLink<decltype(FuseLinks::procOwnPwrite)> pwrite{
      FuseLinks::procOwnPwrite, [](ThreadContext*, pid_t, SyscallError, uid_t user, const char* path, const void* data,
                                   std::size_t count, off_t) -> SyscallReturn {
        record("pwrite", (std::string(path) + " " + std::string(static_cast<const char*>(data), count)).c_str(), user,
               count);
        return static_cast<SyscallReturn>(count);
      }};
  // Reports success without filling the record; the tests look at the reply kind and the call, not
  // at its contents.
  ScopedLink<decltype(FuseLinks::procOwnLstat)> lstat{
      FuseLinks::procOwnLstat, [](pid_t, SyscallError, uid_t user, const char* path, struct stat*) -> SyscallReturn {
        record("lstat", path, user);
        return 0;
      }};
  ScopedLink<decltype(FuseLinks::procOwnStatfs)> statfs{
      FuseLinks::procOwnStatfs, [](pid_t, SyscallError, uid_t user, const char* path, void*) -> SyscallReturn {
        record("statfs", path, user);
        return 0;
      }};
  // One link serves both directory requests, and the flag alone tells them apart, so it decides
  // the recorded name.
  ScopedLink<decltype(FuseLinks::procOwnGetdents)> getdents{
      FuseLinks::procOwnGetdents, [](pid_t, SyscallError, uid_t user, const char* path, int, void*, unsigned int count,
                                     bool is64) -> SyscallReturn {
        record(is64 ? "getdents64" : "getdents", path, user, count);
        return 0;
      }};
  ScopedLink<decltype(FuseLinks::procOwnAccess)> access{
      FuseLinks::procOwnAccess, [](pid_t, SyscallError, uid_t user, const char* path, int, int) -> SyscallReturn {
        record("access", path, user);
        return 0;
      }};
  // The three ways of setting times have a link each, so a request sent to the wrong one shows up
  // under another name.
  ScopedLink<decltype(FuseLinks::procOwnUtime)> utime{
      FuseLinks::procOwnUtime, [](pid_t, SyscallError, uid_t user, const char* path, const std::uint64_t*) -> SyscallReturn {
        record("utime", path, user);
        return 0;
      }};
  ScopedLink<decltype(FuseLinks::procOwnUtimes)> utimes{
      FuseLinks::procOwnUtimes, [](pid_t, SyscallError, uid_t user, const char* path, const struct timeval*) -> SyscallReturn {
        record("utimes", path, user);
        return 0;
      }};
  ScopedLink<decltype(FuseLinks::procOwnUtimens)> utimens{
      FuseLinks::procOwnUtimens, [](pid_t, SyscallError, uid_t user, const char* path, const struct timespec*,
                                    int) -> SyscallReturn {
        record("utimensat", path, user);
        return 0;
      }};
  // The template index must match the link's position in RESOLVERS. A link added or moved here
  // needs the same change there, or its calls are recorded under a neighbour's name.
  ScopedLink<FuseLinks::ProcOwnResolver> resolvers[11] = {
      {FuseLinks::procOwnChdir, &recordingResolver<0>},     {FuseLinks::procOwnLinkOld, &recordingResolver<1>},
      {FuseLinks::procOwnLinkNew, &recordingResolver<2>},   {FuseLinks::procOwnUnlink, &recordingResolver<3>},
      {FuseLinks::procOwnRenameOld, &recordingResolver<4>}, {FuseLinks::procOwnRenameNew, &recordingResolver<5>},
      {FuseLinks::procOwnMkdir, &recordingResolver<6>},     {FuseLinks::procOwnRmdir, &recordingResolver<7>},
      {FuseLinks::procOwnMknod, &recordingResolver<8>},     {FuseLinks::procOwnSymlink, &recordingResolver<9>},
      {FuseLinks::procOwnCanonicalise, &recordingResolver<10>}};
};

// The reply kinds are written as numbers instead of names, so a renumbering that would break
// translators already speaking the protocol fails here.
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
  // A failure is carried as error 1 with the errno, positive, in result; on success the same field
  // holds the call's return value.
  EXPECT_EQ(stated.block.error, 1);
  EXPECT_EQ(stated.block.result, ENOENT);
  EXPECT_EQ(stated.payload.size(), 144u);
  // A read at the end answers 0 with nothing.
  ProcPreadRequest read;
  read.path = "/proc/self/cmdline";
  read.count = 100;
  // Offset 3 is the end of the three-byte model file.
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
  // 100 bytes are asked for and two remain, so the payload is cut to the provider's result and not
  // padded to the count.
  EXPECT_EQ(serve(PROC_REQ_PREAD, &again).payload, (std::vector<unsigned char>{'b', 'c'}));
  // A resolver's whole buffer travels back.
  ProcPathIntRequest unlinked;
  unlinked.path = "/proc/self/fd/3";
  // For a resolver the value is the size of the caller's buffer, and the reply is as long as that,
  // not as long as the text in it.
  unlinked.value = 4096;
  Reply resolved = serve(PROC_REQ_UNLINK, &unlinked);
  EXPECT_EQ(resolved.block.kind, 44u);
  EXPECT_EQ(resolved.payload.size(), 4096u);
  EXPECT_STREQ(reinterpret_cast<const char*>(resolved.payload.data()), "/host/resolved");
  // Written data arrive with their count.
  ProcPwriteRequest write;
  write.path = "/proc/self/sched";
  write.count = 3;
  // The zero in the middle shows that the data travel by count: treated as a string they would end
  // after one byte.
  write.data = "0\0z";
  Reply written = serve(PROC_REQ_PWRITE, &write);
  EXPECT_EQ(written.block.kind, 32u);
  EXPECT_EQ(written.block.result, 3);
  // The fields are path, data up to their zero, user and count: "0" is what is left of the data,
  // then user 0, then 3.
  EXPECT_EQ(calls.back(), std::string("pwrite /proc/self/sched 0") + " 0 3");
  // No path: the process name, at most 16 bytes with its zero.
  Reply name = serve(PROC_REQ_PROCESS_NAME, nullptr);
  EXPECT_EQ(name.block.kind, 56u);
  ASSERT_FALSE(name.payload.empty());
  EXPECT_LE(name.payload.size(), 16u);
  // With the zero counted in the 16 bytes, the name itself has at most 15 characters.
  EXPECT_EQ(name.payload.back(), 0);
  EXPECT_EQ(serve(PROC_REQ_NOP, nullptr).block.kind, 51u);
  // "/proc" in a canonicalisation goes to the provider.
  ProcPathRequest proc;
  proc.path = "/proc";
  Reply canonical = serve(PROC_REQ_CANONICALISE, &proc);
  EXPECT_EQ(canonical.block.kind, 54u);
  // The request carries no size, so the 4096 is the handler's own choice of buffer.
  EXPECT_EQ(calls.back(), "canonicalise /proc 0 4096");
  EXPECT_STREQ(reinterpret_cast<const char*>(canonical.payload.data()), "/host/resolved");
}

// The test above looks at payloads; this one checks the dispatch, that a request kind reaches the
// provider meant for it and no second one.
TEST_F(ProcPeerRequests, EveryKindReachesItsOperationAndAnswersWithItsReplyKind) {
  const char* status = "/proc/self/status";
  ProcPathRequest path;
  path.path = status;
  ProcPathRequest proc;
  proc.path = "/proc";
  ProcPreadRequest read;
  read.path = status;
  read.count = 8;
  ProcPwriteRequest write;
  write.path = status;
  write.count = 1;
  write.data = "1";
  ProcPathU64Request sized;
  sized.path = status;
  sized.size = 64;
  ProcPathU32Request listing;
  listing.path = "/proc/self/task";
  listing.size = 512;
  ProcAccessRequest access;
  access.path = status;
  ProcUtimeRequest utime;
  utime.path = status;
  ProcUtimesRequest utimes;
  utimes.path = status;
  ProcUtimensatRequest utimens;
  utimens.path = status;
  ProcPathIntRequest resolve;
  resolve.path = status;
  resolve.value = 64;
  // Several rows share one message, so serialising a message must give the same bytes each time it
  // is sent.
  const struct {
    std::uint32_t kind;
    ProcRequestMessage* message;
    std::uint32_t reply;
    const char* operation;  // what the provider records, or null: no provider call
  } rows[] = {
      {PROC_REQ_OPEN, &path, 28, "open"},
      {PROC_REQ_STAT, &path, 29, "stat"},
      {PROC_REQ_LSTAT, &path, 30, "lstat"},
      {PROC_REQ_PREAD, &read, 31, "pread"},
      {PROC_REQ_PWRITE, &write, 32, "pwrite"},
      {PROC_REQ_READLINK, &sized, 33, "readlink"},
      {PROC_REQ_GETDENTS, &listing, 34, "getdents"},
      {PROC_REQ_GETDENTS64, &listing, 35, "getdents64"},
      {PROC_REQ_ACCESS, &access, 36, "access"},
      {PROC_REQ_UTIME, &utime, 38, "utime"},
      {PROC_REQ_UTIMES, &utimes, 39, "utimes"},
      {PROC_REQ_UTIMENSAT, &utimens, 40, "utimensat"},
      {PROC_REQ_CHDIR, &sized, 37, "chdir"},
      {PROC_REQ_STATFS, &path, 41, "statfs"},
      {PROC_REQ_LINK_OLD, &resolve, 42, "link old"},
      {PROC_REQ_LINK_NEW, &resolve, 43, "link new"},
      {PROC_REQ_UNLINK, &resolve, 44, "unlink"},
      {PROC_REQ_RENAME_OLD, &resolve, 45, "rename old"},
      {PROC_REQ_RENAME_NEW, &resolve, 46, "rename new"},
      {PROC_REQ_MKDIR, &resolve, 47, "mkdir"},
      {PROC_REQ_RMDIR, &resolve, 48, "rmdir"},
      {PROC_REQ_MKNOD, &resolve, 49, "mknod"},
      {PROC_REQ_SYMLINK, &resolve, 50, "symlink"},
      {PROC_REQ_NOP, nullptr, 51, nullptr},
      {PROC_REQ_REWRITE_PATH, &path, 53, nullptr},
      {PROC_REQ_CANONICALISE, &proc, 54, "canonicalise"},
      {PROC_REQ_EXE_PATH, nullptr, 55, nullptr},
      {PROC_REQ_PROCESS_NAME, nullptr, 56, nullptr},
  };
  // The row's kind is used as an index, so it has to be below PROC_REQ_KINDS. The loop at the end
  // fails for a kind without a row, which forces whoever adds a kind to add one.
  std::vector<bool> covered(PROC_REQ_KINDS, false);
  for (const auto& row : rows) {
    // Cleared for each row, so the count of one below belongs to this request alone.
    calls.clear();
    const Reply reply = serve(row.kind, row.message);
    covered[row.kind] = true;
    EXPECT_EQ(reply.block.kind, row.reply) << "kind " << row.kind;
    // Leaving here is also what keeps the code below from reading the path of a null message:
    // three of these four rows have none.
    if (row.operation == nullptr) {
      EXPECT_TRUE(calls.empty()) << "kind " << row.kind << ": " << calls.front();
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << "kind " << row.kind;
    // Searching backwards from position 0 tests for a prefix. The space after the operation tells
    // "getdents" from "getdents64", and the one after the path rules out a longer path; user and
    // size are not compared.
    EXPECT_EQ(calls[0].rfind(std::string(row.operation) + " " + row.message->path + " ", 0), 0u)
        << "kind " << row.kind << ": " << calls[0];
  }
  for (std::uint32_t kind = 0; kind < PROC_REQ_KINDS; ++kind) EXPECT_TRUE(covered[kind]) << "kind " << kind;
}

TEST_F(ProcPeerRequests, TheExePathOfAProgramOutsideTheWorldRootIsTheRootASlashAndThePath) {
  // mkdtemp writes the chosen name over the six X characters, so this must be an array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/vexa-world-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // The world root is set for the class and not for one object, so it has to be put back to "/" at
  // the end or later tests would resolve paths below the temporary directory.
  BaseFuse::setSubjectWorldRoot(root.c_str(), BaseFuse::BASE_WORLD_ROOT);
  BaseFuse* saved = theFuse;
  // A program outside the root gets the root, a slash and its full path, which already begins with
  // one; hence the double slash in the first row. A program already below the root is returned
  // unchanged. Neither file exists: the answer is formed from the names.
  const struct {
    std::string program;
    std::string exe;
  } rows[] = {
      {"/usr/bin/prog", root + "//usr/bin/prog"},
      {root + "/bin/prog", root + "/bin/prog"},
  };
  for (const auto& row : rows) {
    Fuse program(row.program.c_str());
    theFuse = &program;
    const Reply reply = serve(PROC_REQ_EXE_PATH, nullptr);
    // Restored before the assertion, which leaves the function when it fails; theFuse would
    // otherwise go on pointing at a destroyed local object.
    theFuse = saved;
    ASSERT_FALSE(reply.payload.empty()) << row.program;
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.payload.data()), row.exe.c_str()) << row.program;
  }
  BaseFuse::setSubjectWorldRoot("/", BaseFuse::BASE_WORLD_ROOT);
  rmdir(root.c_str());
}

// An open descriptor of this process executed as it is cannot be executed by another: the
// rewrite of its name is refused; the executable's name is its program file.
TEST_F(ProcPeerRequests, ARewriteOfAnOpenDescriptorIsRefused) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  // The table must have room for the descriptor before an entry is installed; the check that fd is
  // below 64 keeps it within this size.
  table->resize(64);
  // The global qualifier is needed because the fixture has a member named open, which hides the
  // function.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_LT(fd, 64);
  table->installEntry(fd, FDT_NATIVE, "/dev/null");
  ProcPathRequest descriptor;
  const std::string name = own("/fd/" + std::to_string(fd));
  descriptor.path = name.c_str();
  const Reply refused = serve(PROC_REQ_REWRITE_PATH, &descriptor);
  EXPECT_EQ(refused.block.error, 1);
  EXPECT_EQ(refused.block.result, EACCES);
  EXPECT_TRUE(refused.payload.empty());
  // Table entry and host descriptor were set up separately, so both are given back.
  table->releaseEntry(fd);
  ::close(fd);
  Fuse program("/bin/prog");
  BaseFuse* saved = theFuse;
  theFuse = &program;
  ProcPathRequest exe;
  const std::string exeName = own("/exe");
  exe.path = exeName.c_str();
  const Reply rewritten = serve(PROC_REQ_REWRITE_PATH, &exe);
  theFuse = saved;
  EXPECT_EQ(rewritten.block.error, 0);
  ASSERT_FALSE(rewritten.payload.empty());
  // The world root may stand in front of the program's path, so just the leading slash and the
  // presence of "/bin/prog" are checked.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rewritten.payload.data())).substr(0, 1), "/");
  EXPECT_NE(std::string(reinterpret_cast<const char*>(rewritten.payload.data())).find("/bin/prog"), std::string::npos);
}

TEST_F(ProcPeerRequests, AProcessThisTranslatorDoesNotRunIsNoEntry) {
  ProcPathRequest status;
  status.path = "/proc/1/status";
  // Block and path both name process 1, so the two agree and the answer depends on the process
  // alone. It has a reply kind of its own, not the one for an open, by which the sender can tell
  // it from a file that is missing in a served process.
  Reply reply = serve(datagram(PROC_REQ_OPEN, 1, &status));
  EXPECT_EQ(reply.block.kind, PROC_REPLY_NO_SUCH_PROCESS);
  EXPECT_EQ(reply.block.result, ENOENT);
  EXPECT_EQ(reply.block.error, 1);
  EXPECT_TRUE(calls.empty());
}

// Each row departs from a valid request in one point, so a refusal can be put down to that point.
TEST_F(ProcPeerRequests, HostileRequestsGetAnErrorAndReachNoProvider) {
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  ProcPathRequest valid;
  valid.path = "/proc/self/status";
  std::vector<unsigned char> unterminated = datagram(PROC_REQ_OPEN, pid, &valid);
  unterminated.pop_back();  // the path's zero byte
  // Sealed again after the byte is dropped, so the length word is right and the missing zero is
  // the sole fault.
  unterminated = sealed(unterminated);
  ProcPathRequest other;
  other.path = "/proc/1/status";
  ProcPathRequest outside;
  outside.path = "/etc/shadow";
  ProcPathRequest escaping;
  escaping.path = "/proc/selfish";
  ProcPreadRequest huge;
  huge.path = "/proc/self/cmdline";
  // The count is refused outright, unlike the large readlink at the end of this test, which is
  // reduced.
  huge.count = 0xffffffffULL;
  std::vector<unsigned char> shortPwrite;
  {
    ProcPwriteRequest write;
    write.path = "/proc/self/sched";
    write.count = 3;
    write.data = "abc";
    shortPwrite = datagram(PROC_REQ_PWRITE, pid, &write);
    // The count still says 3 while two bytes of data are left. Sealing again keeps the length word
    // correct, so it is the comparison of count and data that must refuse.
    shortPwrite.pop_back();
    shortPwrite = sealed(shortPwrite);
  }
  std::vector<unsigned char> wrongTotal = datagram(PROC_REQ_OPEN, pid, &valid);
  {
    JxCommHeader header;
    std::memcpy(&header, wrongTotal.data(), sizeof header);
    // The length word stays correct; the total alone is one more than the size of the datagram.
    header.totalLength = static_cast<std::uint32_t>(wrongTotal.size() + 1);
    std::memcpy(wrongTotal.data(), &header, sizeof header);
  }
  // A request that is malformed or asks for too much gets EINVAL. One that is well formed but
  // names something other than the served process's files gets ENOENT.
  const struct {
    const char* label;
    std::vector<unsigned char> bytes;
    int error;
  } rows[] = {
      {"kind 99", datagram(99, pid, &valid), EINVAL},
      {"a length word above what the datagram carries", sealed(datagram(PROC_REQ_OPEN, pid, &valid), 1), EINVAL},
      {"a length word below what the datagram carries", sealed(datagram(PROC_REQ_OPEN, pid, &valid), -1), EINVAL},
      {"a total length other than the datagram's size", wrongTotal, EINVAL},
      {"a path without its zero byte", unterminated, EINVAL},
      {"no message at all", datagram(PROC_REQ_OPEN, pid, nullptr), EINVAL},
      {"another process's path", datagram(PROC_REQ_OPEN, pid, &other), ENOENT},
      {"a path outside /proc", datagram(PROC_REQ_OPEN, pid, &outside), ENOENT},
      {"a name that only begins like self", datagram(PROC_REQ_OPEN, pid, &escaping), ENOENT},
      {"a pread of 2^32-1 bytes", datagram(PROC_REQ_PREAD, pid, &huge), EINVAL},
      {"a pwrite whose count exceeds its data", shortPwrite, EINVAL},
  };
  for (const auto& row : rows) {
    // Served as user 0, so none of these refusals comes from the permission rule.
    const Reply reply = serve(row.bytes);
    EXPECT_EQ(reply.block.error, 1) << row.label;
    EXPECT_EQ(reply.block.result, row.error) << row.label;
  }
  // The list is not cleared between rows, so this one check covers them all.
  EXPECT_TRUE(calls.empty()) << calls.front();
  // A readlink of 2^31 bytes is served with a path's room.
  ProcPathU64Request link;
  link.path = "/proc/self/exe";
  link.size = 1ULL << 31;
  const Reply reply = serve(PROC_REQ_READLINK, &link);
  EXPECT_EQ(reply.block.result, 2);
  // The provider is offered 4096 bytes instead of 2^31, so the sender's size does not decide how
  // much memory is set aside; the two bytes of the link fit either way.
  EXPECT_EQ(calls.back(), "readlink /proc/self/exe 0 4096");
}

TEST_F(ProcPeerRequests, GuardedFilesOnlyForARequesterThatMayTraceTheProcess) {
  // Without root the child could not take on the other ids, and its results would say nothing
  // about the rule.
  ASSERT_EQ(geteuid(), 0u) << "the table sets the serving process's ids";
  // The serving process runs as user and group 4000 in a child; each requester is the
  // credentials its datagram carries.
  constexpr uid_t USER = 4000;
  constexpr gid_t GROUP = 4000;
  // A refusal of the guarded files takes just one mismatch: another user, another group, or a
  // process that is not dumpable. Root as the requester passes.
  const struct {
    const char* name;
    uid_t user;
    gid_t group;
    bool dumpable;
    bool guardedRefused;
  } requesters[] = {
      {"root", 0, 0, true, false},
      {"the same user", USER, GROUP, true, false},
      {"another user", USER + 1, GROUP, true, true},
      {"the same user with another group", USER, GROUP + 1, true, true},
      {"the same user of a process that is not dumpable", USER, GROUP, false, true},
  };
  // The first three files are open to any requester; for the rest the answer depends on the row
  // above. Directory, link and file requests are mixed so that the rule is tested on more than
  // opens.
  const struct {
    std::uint32_t kind;
    const char* path;
    bool guarded;
  } files[] = {
      {PROC_REQ_OPEN, "/proc/self/cmdline", false}, {PROC_REQ_OPEN, "/proc/self/status", false},
      {PROC_REQ_OPEN, "/proc/self/stat", false},    {PROC_REQ_OPEN, "/proc/self/environ", true},
      {PROC_REQ_OPEN, "/proc/self/auxv", true},     {PROC_REQ_OPEN, "/proc/self/maps", true},
      {PROC_REQ_OPEN, "/proc/self/smaps", true},    {PROC_REQ_GETDENTS64, "/proc/self/fd/", true},
      {PROC_REQ_OPEN, "/proc/self/fd/0", true},     {PROC_REQ_GETDENTS64, "/proc/self/fdinfo/", true},
      {PROC_REQ_READLINK, "/proc/self/cwd", true},  {PROC_REQ_READLINK, "/proc/self/root", true},
      {PROC_REQ_READLINK, "/proc/self/exe", true},  {PROC_REQ_OPEN, "/proc/self/syscall", true},
      {PROC_REQ_OPEN, "/proc/self/mem", true},
  };
  // Taken before the fork: the child puts this pid, its parent's, into the block, while the
  // requester's pid that serve() fills in is then the child's own.
  const std::uint32_t served = static_cast<std::uint32_t>(getpid());
  // Failed expectations in a forked child do not reach the parent's test result, so the child
  // sends one character per request and the parent judges them.
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, since after giving up user 0 the process may no longer change its
    // group. All three ids are set, so there is no way back to root, which is why this happens in
    // a child.
    if (setresgid(GROUP, GROUP, GROUP) != 0 || setresuid(USER, USER, USER) != 0) _exit(2);
    for (const auto& requester : requesters) {
      // Set for each requester, as the change of ids above resets the flag on Linux and the last
      // row turns it off.
      prctl(PR_SET_DUMPABLE, requester.dumpable ? 1 : 0);
      for (const auto& file : files) {
        ProcPathU32Request listing;
        ProcPathU64Request link;
        ProcPathRequest plain;
        // The kind decides the message type: a listing and a link need a size, the others just a
        // path.
        ProcRequestMessage* message = &plain;
        if (file.kind == PROC_REQ_GETDENTS64) {
          listing.size = 512;
          message = &listing;
        } else if (file.kind == PROC_REQ_READLINK) {
          link.size = 64;
          message = &link;
        }
        message->path = file.path;
        const Reply reply = serve(datagram(file.kind, served, message), requester.user, requester.group);
        // Just EACCES counts as refused. A request that passes the rule and then fails for another
        // reason is marked '-', like one that succeeds.
        const char refused = reply.block.error == 1 && reply.block.result == EACCES ? 'R' : '-';
        if (write(results[1], &refused, 1) != 1) _exit(3);
      }
    }
    // Ends the child at once, so it does not return into the test runner and carry on with the
    // remaining tests.
    _exit(0);
  }
  // The parent's copy of the writing end must be closed, or the read loop would never see the end
  // of the pipe.
  close(results[1]);
  std::string seen;
  char mark = 0;
  while (::read(results[0], &mark, 1) == 1) seen += mark;
  close(results[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, so a child blocked on a full pipe cannot hold up the
  // parent. Its exit status tells a failed change of ids, 2, from a failed write, 3.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Five requesters times fifteen files make 75 marks. Checking this first keeps the index below
  // within the string.
  ASSERT_EQ(seen.size(), std::size(requesters) * std::size(files));
  // The loops must nest as in the child, requesters outside and files inside, for a mark to meet
  // its own row.
  std::size_t at = 0;
  for (const auto& requester : requesters)
    for (const auto& file : files)
      EXPECT_EQ(seen[at++] == 'R', file.guarded && requester.guardedRefused) << requester.name << ": " << file.path;
  // The exe path and a world path outside /proc likewise.
  EXPECT_EQ(serve(PROC_REQ_EXE_PATH, nullptr, 65534).block.result, EACCES);
  ProcPathRequest world;
  world.path = "/etc";
  EXPECT_EQ(serve(PROC_REQ_CANONICALISE, &world, 65534).block.result, EACCES);
}

}  // namespace
