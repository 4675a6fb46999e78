// socketcall under the handler bench, on real host sockets: the entry, the kinds, the
// registration of new descriptors, the data path, addresses, messages and options.
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostCallRecorder.h"
#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/Slinux/SocketKinds.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/StaticLock.h"

namespace {

using syscallbench::HostCall;
using syscallbench::HostCallRecorder;
using syscallbench::Outcome;

constexpr std::uint32_t DATA = 0x10000000;       // two readable and writable pages
// This page follows directly on the two of DATA. An array that ends at the last writable byte
// therefore continues in memory that can be read but not written, which the message array test
// relies on.
constexpr std::uint32_t READ_ONLY = 0x10002000;  // one readable page
// The read-only page ends at 0x10002FFF, so nothing the fixture maps reaches this address.
constexpr std::uint32_t UNMAPPED = 0x10004000;
// The argument words share the first page with the other areas. The longest list used here is six
// words, 24 bytes, far below ADDRESS.
constexpr std::uint32_t BLOCK = DATA;            // socketcall's argument words
constexpr std::uint32_t ADDRESS = DATA + 0x100;  // an address buffer
constexpr std::uint32_t LENGTH = DATA + 0x200;   // a length word
// There are 0x500 bytes up to HEADER. A test that fills more than that overwrites the header and
// the vector and has to store them again afterwards.
constexpr std::uint32_t BUFFER = DATA + 0x300;   // data
// Seven 32-bit words: name at 0, name length at 4, vector at 8, vector count at 12, control at 16,
// control length at 20, flags at 24. The tests reach into the header by these offsets.
constexpr std::uint32_t HEADER = DATA + 0x800;   // a message header
constexpr std::uint32_t VECTOR = DATA + 0x840;   // its data vector
constexpr std::uint32_t CONTROL = DATA + 0x900;  // its control messages
// An entry is a message header of 28 bytes and a length word, 32 bytes in all, so entry i has its
// length at 32 * i + 28.
constexpr std::uint32_t ARRAY = DATA + 0xA00;    // sendmmsg's and recvmmsg's entries
constexpr std::uint32_t TIMEOUT = DATA + 0xC00;  // recvmmsg's timeout

// The values are socketcall's operation numbers and count up from SOCKET = 1 to SENDMMSG = 20, so
// the order of the names is part of the interface. The last three have to stay adjacent, as one
// test steps through them with ACCEPT4 + i.
enum : std::uint32_t {
  SOCKET = 1,
  BIND,
  CONNECT,
  LISTEN,
  ACCEPT,
  GETSOCKNAME,
  GETPEERNAME,
  SOCKETPAIR,
  SEND,
  RECV,
  SENDTO,
  RECVFROM,
  SHUTDOWN,
  SETSOCKOPT,
  GETSOCKOPT,
  SENDMSG,
  RECVMSG,
  ACCEPT4,
  RECVMMSG,
  SENDMMSG
};

// Keeps the bits of a negative value, so -1 becomes 0xFFFFFFFF, and avoids a narrowing error
// inside the braced word lists.
std::uint32_t u(int value) { return static_cast<std::uint32_t>(value); }

// The first operand is taken by value and extended, so the callers' vectors stay as they are and
// expected byte strings can be chained from pieces.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The count includes the two dot entries and the descriptor of the directory stream itself. That
// surplus is the same at each call, so the difference between two counts is what carries meaning.
int openDescriptorCount() {
  DIR* directory = opendir("/proc/self/fd");
  int count = 0;
  while (readdir(directory) != nullptr) ++count;
  closedir(directory);
  return count;
}

// The subject's AF_INET address: the family little-endian, port and address as given.
std::vector<std::uint8_t> inetAddress(std::uint16_t networkPort, std::uint32_t networkAddress,
                                      std::uint16_t family = 2) {
  // The buffer starts as zeros, so the eight bytes after the address are the padding. Port and
  // address are copied as they lie in memory because the callers pass them in network order, which
  // is the same on both sides; the family alone has a byte order to convert.
  std::vector<std::uint8_t> bytes(16, 0);
  bytes[0] = static_cast<std::uint8_t>(family);
  bytes[1] = static_cast<std::uint8_t>(family >> 8);
  std::memcpy(&bytes[2], &networkPort, 2);
  std::memcpy(&bytes[4], &networkAddress, 4);
  return bytes;
}

// Calls go through the bench as i386 calls, with their argument words and buffers in mapped
// subject memory. Some tests use host sockets. Others swap SyscallLinks::hostSocketcall for a
// recorder and enter a descriptor number that has no socket behind it.
class SocketCalls : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    // The global is replaced by this fixture's own object for the length of the test and put back
    // in TearDown, after the descriptors are closed.
    savedFuse = theFuse;
    theFuse = &fuse;
    bench.mapSubject(DATA, 0x2000, true, true);
    bench.mapSubject(READ_ONLY, 0x1000, true, false);
    SubjectFileDescriptorTable* t = table();
    acquireStaticLock(&t->tableLock, bench.context);
    // Numbers 0 to 255 have a place. The tests enter 100, 101 and 200 by hand and use 5000 as a
    // number outside the table.
    t->resize(256);
    releaseStaticLock(&t->tableLock, bench.context);
  }
  void TearDown() override {
    // Closes what the tests opened through the subject's calls, found by the type in the table.
    // The three standard streams are left out. The result of close is ignored, since a number
    // entered by hand may have no host descriptor.
    for (int fd = 3; fd < 256; ++fd) {
      if (entry(fd) != nullptr && entry(fd)->type >= FDT_SOCKET_FIRST) close(fd);
    }
    theFuse = savedFuse;
    WorldFixture::TearDown();
  }

  SubjectFileDescriptorTable* table() { return getSubjectFileDescriptorTable(bench.context); }
  SubjectFileDescriptor* entry(int fd) { return table()->entryOf(fd); }
  std::int32_t kindOf(int fd) { return table()->lookupType(fd); }

  // Words that are not given keep the value an earlier call left in the block, so a test that
  // depends on an argument has to pass it.
  Outcome socketcall(std::uint32_t operation, std::initializer_list<std::uint32_t> words) {
    std::uint32_t at = BLOCK;
    for (std::uint32_t word : words) {
      bench.store32(at, word);
      at += 4;
    }
    return bench.call(i386call::SOCKETCALL, {operation, BLOCK});
  }
  // A failure is recorded but does not stop the test; the negative value is returned and the calls
  // that use it then fail too.
  int socket(int domain, int type, int protocol = 0) {
    const Outcome made = socketcall(SOCKET, {u(domain), u(type), u(protocol)});
    EXPECT_FALSE(made.error) << made.value;
    return made.signedEax();
  }
  // A TCP listener on 127.0.0.1 and its port (network order), and a client connected to it.
  int listener(std::uint16_t* port) {
    // Port 0 lets the kernel choose a free one, so parallel runs do not collide. GETSOCKNAME then
    // tells which it was, and bytes 2 and 3 are copied without conversion.
    const int server = socket(AF_INET, SOCK_STREAM);
    bench.storeBytes(ADDRESS, inetAddress(0, htonl(INADDR_LOOPBACK)));
    EXPECT_FALSE(socketcall(BIND, {u(server), ADDRESS, 16}).error);
    EXPECT_FALSE(socketcall(LISTEN, {u(server), 4}).error);
    bench.store32(LENGTH, 16);
    EXPECT_FALSE(socketcall(GETSOCKNAME, {u(server), ADDRESS, LENGTH}).error);
    const std::vector<std::uint8_t> bound = bench.loadBytes(ADDRESS, 4);
    std::memcpy(port, &bound[2], 2);
    return server;
  }
  // The kernel completes the connection from the listener's backlog, so this returns before anyone
  // accepts and no second thread is needed. ADDRESS is overwritten; a test that wants its old
  // content has to store it again.
  int connectedClient(std::uint16_t port) {
    const int client = socket(AF_INET, SOCK_STREAM);
    bench.storeBytes(ADDRESS, inetAddress(port, htonl(INADDR_LOOPBACK)));
    EXPECT_FALSE(socketcall(CONNECT, {u(client), ADDRESS, 16}).error);
    return client;
  }

  // Descriptor 100 entered as a socket of the kind (for the recording seam), and a message
  // vector of one element at BUFFER.
  void holdSocket(std::int32_t kind) {
    // There is no host socket behind number 100, so a test that uses it replaces the host call
    // first. The vector holds one byte at BUFFER.
    acquireStaticLock(&table()->tableLock, bench.context);
    table()->installEntry(100, kind, "held");
    releaseStaticLock(&table()->tableLock, bench.context);
    bench.store32(VECTOR, BUFFER);
    bench.store32(VECTOR + 4, 1);
  }

  // A message header at HEADER with one element at VECTOR.
  void storeHeader(std::uint32_t name, std::uint32_t nameLength, std::uint32_t control, std::uint32_t controlLength) {
    std::uint32_t at = HEADER;
    // The vector count is 1 and the flags are 0. Tests that need other values store them at HEADER
    // + 12 or HEADER + 24 after this call, since it would overwrite them.
    for (std::uint32_t word : {name, nameLength, VECTOR, 1u, control, controlLength, 0u}) {
      bench.store32(at, word);
      at += 4;
    }
  }

  syscallbench::Bench bench;
  Fuse fuse;
  BaseFuse* savedFuse = nullptr;
};

// ---- the entry and the kinds ----

TEST_F(SocketCalls, OperationsOutsideTheTableAndAnUnmappedBlockAreRefused) {
  // The two numbers just outside the table, one below SOCKET and one above SENDMMSG.
  for (std::uint32_t operation : {0u, 21u}) {
    EXPECT_TRUE(bench.call(i386call::SOCKETCALL, {operation, BLOCK}).failedWith(EINVAL)) << operation;
  }
  EXPECT_TRUE(bench.call(i386call::SOCKETCALL, {SOCKET, UNMAPPED}).failedWith(EFAULT));
}

// accept4, recvmmsg and sendmmsg as far as the shown release has them: a descriptor without
// an entry tells a served operation (EBADF) from one the release refuses (EINVAL).
TEST_F(SocketCalls, TheNewerOperationsFollowTheShownRelease) {
  // The answers stand in the order accept4, recvmmsg, sendmmsg. Along the rows accept4 appears
  // with 2.6.28, recvmmsg with 2.6.33 and sendmmsg with 3.0; a fourth number or a suffix such as
  // -rc1 must not disturb the comparison.
  const struct {
    const char* release;
    int answers[3];
  } cases[] = {
      {"2.6.27", {EINVAL, EINVAL, EINVAL}}, {"2.6.28", {EBADF, EINVAL, EINVAL}},
      {"2.6.32.71", {EBADF, EINVAL, EINVAL}}, {"2.6.33", {EBADF, EBADF, EINVAL}},
      {"2.6.39-rc1", {EBADF, EBADF, EINVAL}}, {"3.0", {EBADF, EBADF, EBADF}},
      {"", {EBADF, EBADF, EBADF}},  // the host's
  };
  // The release is a global, so it has to be put back for the tests that follow. The loop uses
  // EXPECT, which does not leave the function, so the restoring line is reached.
  char* saved = SUBJECT_KERNEL_RELEASE;
  for (const auto& c : cases) {
    SUBJECT_KERNEL_RELEASE = const_cast<char*>(c.release);
    for (std::uint32_t i = 0; i < 3; ++i) {
      // Number 200 has no entry in the table. A served operation gets as far as looking it up and
      // answers EBADF.
      EXPECT_TRUE(socketcall(ACCEPT4 + i, {200, 0, 0, 0, 0}).failedWith(c.answers[i])) << c.release << " " << ACCEPT4 + i;
    }
  }
  SUBJECT_KERNEL_RELEASE = saved;
}

TEST(SocketKinds, EveryRowGivesItsKindAndTheKindsAgree) {
  // The first row carries the non-blocking and close-on-exec bits in the type, which must not hide
  // the stream type below them. A protocol of 0 and the explicit 6 give the same TCP kind, while
  // the ICMP datagram row and the unknown domain 99 have none.
  struct Case {
    int domain, type, protocol;
    std::int32_t kind;
  } cases[] = {
      {2, 1 | 0x800 | 0x80000, 0, FDT_INET_TCP},
      {2, 1, 6, FDT_INET_TCP},
      {2, 2, 17, FDT_INET_UDP},
      {17, 3, 3, FDT_PACKET_RAW_ALL},
      {10, 3, 58, FDT_INET6_RAW_ICMPV6},
      {1, 5, 0, FDT_UNIX_SOCKET},
      {1, 3, 0, FDT_UNIX_RAW},
      {16, 2, 16, FDT_NETLINK_GENERIC},
      {31, 5, 0, FDT_BT_L2CAP},
      {5, 2, 0, FDT_APPLETALK},
      {2, 2, 1, FDT_INVALID},
      {99, 1, 0, FDT_INVALID},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SocketFileDescriptor::getSocketDescriptorType(c.domain, c.type, c.protocol), c.kind)
        << c.domain << " " << c.type << " " << c.protocol;
  }
  // The range runs from -1 to 79, so both ends of each block are crossed: 22 and 53 are outside,
  // 23 and 52 inside, and 74 and 75 stand apart from the rest.
  for (std::int32_t kind = -1; kind < 80; ++kind) {
    const bool socketKind = (kind >= 23 && kind <= 52) || (kind >= 54 && kind <= 56) || kind == 74 || kind == 75;
    EXPECT_EQ(isSocketKind(kind), socketKind) << kind;
  }
}

TEST_F(SocketCalls, NewSocketsAreRegisteredWithTheirKindNameAndAFreshEntry) {
  // The non-blocking bit in the type must not change the kind that is entered.
  const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK);
  ASSERT_NE(entry(tcp), nullptr);
  EXPECT_EQ(entry(tcp)->type, FDT_INET_TCP);
  EXPECT_EQ(entry(tcp)->referenceCount, 1u);
  // Searching backwards from position 0 tests for a prefix; the number after the bracket differs
  // from run to run.
  EXPECT_EQ(std::string(entry(tcp)->path).rfind("socket:[", 0), 0u) << entry(tcp)->path;

  ASSERT_FALSE(socketcall(SOCKETPAIR, {AF_UNIX, SOCK_STREAM, 0, BUFFER}).error);
  const int first = static_cast<int>(bench.load32(BUFFER));
  const int second = static_cast<int>(bench.load32(BUFFER + 4));
  // The pair is written as two 32-bit words, and the test expects the lower number first.
  EXPECT_LT(first, second);
  EXPECT_EQ(kindOf(first), FDT_UNIX_SOCKET);
  EXPECT_EQ(kindOf(second), FDT_UNIX_SOCKET);
  EXPECT_TRUE(socketcall(SOCKETPAIR, {AF_UNIX, SOCK_STREAM, 0, READ_ONLY}).failedWith(EFAULT));

  // A socket no kind describes is closed: a netlink protocol without conversion among them.
  const int before = openDescriptorCount();
  testing::internal::CaptureStderr();
  // The host may well create such a socket. The refusal comes from the missing conversion, which
  // is why the descriptor count is compared afterwards.
  EXPECT_TRUE(socketcall(SOCKET, {AF_NETLINK, SOCK_RAW, 15}).failedWith(EPROTONOSUPPORT));
  const std::string uevent = testing::internal::GetCapturedStderr();
  EXPECT_NE(uevent.find("Unhandled netlink protocol (15)."), std::string::npos) << uevent;
  EXPECT_EQ(openDescriptorCount(), before);
  const int route = socket(AF_NETLINK, SOCK_RAW, 0);
  EXPECT_EQ(kindOf(route), FDT_NETLINK_ROUTE);
  // A new count is needed here, because the route socket made just above stays open.
  const int withRoute = openDescriptorCount();
  testing::internal::CaptureStderr();
  const Outcome icmp = socketcall(SOCKET, {AF_INET, SOCK_DGRAM, IPPROTO_ICMP});
  const std::string log = testing::internal::GetCapturedStderr();
  if (!icmp.failedWith(EACCES)) {  // hosts that refuse ping sockets answer at once
    EXPECT_TRUE(icmp.failedWith(EPROTONOSUPPORT)) << icmp.value;
    EXPECT_NE(log.find("Cannot determine socket type from domain 2, type 2, protocol 1"), std::string::npos) << log;
  }
  EXPECT_EQ(openDescriptorCount(), withRoute);
}

TEST_F(SocketCalls, APacketSocketsProtocolReachesTheHostInNetworkOrder) {
  // The recorder answers the host call with a duplicate of this socket. The code under test gets a
  // descriptor it can register, and the test needs no privilege for raw packet sockets.
  const int stand = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  // The recorder keeps 48 bytes behind argument 1, which are the six unsigned long words of the
  // host's argument block read back below.
  HostCallRecorder recorder([stand](const HostCall&, int*) { return static_cast<long>(dup(stand)); }, 1, 48);
  // htons(ETH_P_ALL) as an i386 program computes it.
  const Outcome made = socketcall(SOCKET, {AF_PACKET, SOCK_RAW, 0x0300u});
  close(stand);
  ASSERT_FALSE(made.error);
  ASSERT_EQ(recorder.count(), 1u);
  const HostCall call = recorder.calls()[0];
  EXPECT_EQ(call.number, SYS_socketcall);
  EXPECT_EQ(call.arguments[0], 1);
  unsigned long words[6];
  std::memcpy(words, call.buffer.data(), sizeof words);
  EXPECT_EQ(words[0], 17u);
  EXPECT_EQ(words[2], 3u);
  EXPECT_EQ(kindOf(made.signedEax()), FDT_PACKET_RAW_ALL);
}

TEST_F(SocketCalls, DescriptorsWithoutASocketEntryAreRefusedBeforeSubjectMemoryIsRead) {
  const int tcp = socket(AF_INET, SOCK_STREAM);
  acquireStaticLock(&table()->tableLock, bench.context);
  // An entry of type FDT_INVALID, so the lookup succeeds but finds no socket. Together with a
  // number that has no entry and one outside the table this covers the three ways to miss.
  table()->installEntry(200, FDT_INVALID, "held");
  releaseStaticLock(&table()->tableLock, bench.context);
  for (std::uint32_t fd : {u(tcp + 1), 200u, 5000u}) {
    for (std::uint32_t operation : {BIND, CONNECT, LISTEN, ACCEPT, GETSOCKNAME, SEND, RECVFROM, SHUTDOWN, SETSOCKOPT,
                                    GETSOCKOPT, SENDMSG, RECVMSG}) {
      // The pointer arguments are unmapped on purpose. If an operation touched subject memory
      // before it checked the descriptor, the answer would be EFAULT instead of EBADF.
      EXPECT_TRUE(socketcall(operation, {fd, UNMAPPED, UNMAPPED, 0, UNMAPPED, UNMAPPED}).failedWith(EBADF))
          << fd << " " << operation;
    }
  }
}

// ---- connections and the data path ----

TEST_F(SocketCalls, ATcpConnectionIsAcceptedAndCarriesData) {
  std::uint16_t port = 0;
  const int server = listener(&port);
  // A 4-byte buffer gets the family and the port only; the length tells the whole.
  bench.fill(ADDRESS, 16, 0xEE);
  // The length word is the room on entry and the full address length on return, so it goes in as 4
  // and comes out as 16.
  bench.store32(LENGTH, 4);
  ASSERT_FALSE(socketcall(GETSOCKNAME, {u(server), ADDRESS, LENGTH}).error);
  EXPECT_EQ(bench.load32(LENGTH), 16u);
  const std::vector<std::uint8_t> name = bench.loadBytes(ADDRESS, 6);
  EXPECT_EQ(name[0], 2);
  EXPECT_EQ(name[1], 0);
  // The fifth byte lies behind the room of 4 and has to keep its fill value.
  EXPECT_EQ(name[4], 0xEE);

  const int client = connectedClient(port);
  // Earlier calls wrote to the length word, so it is set again before it serves as input.
  bench.store32(LENGTH, 16);
  const Outcome accepted = socketcall(ACCEPT, {u(server), ADDRESS, LENGTH});
  ASSERT_FALSE(accepted.error);
  const int peer = accepted.signedEax();
  EXPECT_EQ(kindOf(peer), FDT_INET_TCP);
  EXPECT_EQ(entry(peer)->referenceCount, 1u);
  EXPECT_EQ(bench.load32(LENGTH), 16u);
  // Byte 4 starts the network address of the client, and 127 comes first on both sides.
  EXPECT_EQ(bench.loadBytes(ADDRESS, 8)[4], 127);

  // A negative length on TCP is answered without the kernel.
  testing::internal::CaptureStderr();
  // As a signed i386 length 0x80000000 is negative. A TCP socket gets 0 and no error for it; the
  // datagram test below shows the same length going through to the host on UDP.
  const Outcome negative = socketcall(SEND, {u(client), BUFFER, 0x80000000u, 0});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("negative length found for TCP socket, returning zero bytes"),
            std::string::npos);
  EXPECT_FALSE(negative.error);
  EXPECT_EQ(negative.eax, 0u);

  bench.storeBytes(BUFFER, {'h', 'e', 'l', 'l', 'o'});
  ASSERT_EQ(socketcall(SEND, {u(client), BUFFER, 5, 0}).eax, 5u);
  EXPECT_TRUE(socketcall(SEND, {u(client), UNMAPPED, 5, 0}).failedWith(EFAULT));
  bench.fill(BUFFER, 16, 0);
  // Two of the five bytes are taken, then MSG_TRUNC drops the remaining three. The buffer must
  // still show the first two afterwards.
  EXPECT_EQ(socketcall(RECV, {u(peer), BUFFER, 2, 0}).eax, 2u);
  EXPECT_EQ(bench.loadBytes(BUFFER, 3), (std::vector<std::uint8_t>{'h', 'e', 0}));
  // MSG_TRUNC on TCP discards: the count, the buffer untouched.
  EXPECT_EQ(socketcall(RECV, {u(peer), BUFFER, 3, MSG_TRUNC}).eax, 3u);
  EXPECT_EQ(bench.loadBytes(BUFFER, 3), (std::vector<std::uint8_t>{'h', 'e', 0}));
  // The stream is empty by now. MSG_DONTWAIT keeps the call from blocking, and the test asks for
  // an error without naming which.
  EXPECT_TRUE(socketcall(RECV, {u(peer), READ_ONLY, 4, MSG_DONTWAIT}).error);

  // shutdown(SHUT_WR) is seen as the end of the stream.
  ASSERT_FALSE(socketcall(SHUTDOWN, {u(client), SHUT_WR}).error);
  EXPECT_EQ(socketcall(RECV, {u(peer), BUFFER, 4, 0}).eax, 0u);
}

TEST_F(SocketCalls, AnAcceptWhoseAddressCannotBeReturnedClosesTheConnection) {
  std::uint16_t port = 0;
  const int server = listener(&port);
  connectedClient(port);
  // Taken after the client has connected, so the client's descriptor is already counted and a
  // leftover accepted one would show as one more.
  const int before = openDescriptorCount();
  bench.store32(LENGTH, 16);
  // The address can be written once the connection has been accepted, so a failure at that point
  // has a new descriptor on its hands that must be closed again.
  EXPECT_TRUE(socketcall(ACCEPT, {u(server), READ_ONLY, LENGTH}).failedWith(EFAULT));
  EXPECT_EQ(openDescriptorCount(), before);
  // A negative length: EINVAL, nothing left open either.
  connectedClient(port);
  // The first connection was used up by the failed accept, so a second client was connected and
  // the count has to start anew.
  const int again = openDescriptorCount();
  bench.store32(LENGTH, 0xFFFFFFFFu);
  EXPECT_TRUE(socketcall(ACCEPT, {u(server), ADDRESS, LENGTH}).failedWith(EINVAL));
  EXPECT_EQ(openDescriptorCount(), again);
}

TEST_F(SocketCalls, APendingSignalEndsAnAcceptBeforeTheKernelAndRegistersNothing) {
  std::uint16_t port = 0;
  const int server = listener(&port);
  connectedClient(port);
  const int before = openDescriptorCount();
  // This is how a signal waiting for the thread looks to the call. The connection is already
  // pending, so an accept that ignored the field would succeed and the EINTR check would fail.
  bench.context->interruptPending = 1;
  bench.context->syscallInterrupted = 0;
  const Outcome interrupted = socketcall(ACCEPT, {u(server), 0, 0});
  // Cleared before the call is made again, or the second accept would end the same way.
  bench.context->interruptPending = 0;
  EXPECT_TRUE(interrupted.failedWith(EINTR)) << interrupted.value;
  EXPECT_EQ(openDescriptorCount(), before);
  // The connection is still there for the call issued again; no address, the listener's kind.
  const Outcome accepted = socketcall(ACCEPT, {u(server), 0, 0});
  ASSERT_FALSE(accepted.error);
  EXPECT_EQ(kindOf(accepted.signedEax()), FDT_INET_TCP);
}

// The operation and length word of a host socket call, taken through the socket seam.
struct RecordedLength {
  // For a send the block is descriptor, buffer, length, flags, so the length is word 2.
  int operation = 0;
  unsigned long length = 0;
};
// The replaced link is a plain function without an argument for the test, so what it saw has to
// travel through a global.
RecordedLength recordedLength;

// Answers 0 without raising the error flag, which the subject sees as a send that succeeded. No
// host socket is touched.
long recordLength(ThreadContext*, int operation, unsigned long* block, bool, int*) {
  recordedLength = {operation, block[2]};
  return 0;
}

TEST_F(SocketCalls, DatagramsCarryTheirSendersAddressAndAnEmptyOneNone) {
  const int receiver = socket(AF_INET, SOCK_DGRAM);
  bench.storeBytes(ADDRESS, inetAddress(0, htonl(INADDR_LOOPBACK)));
  ASSERT_FALSE(socketcall(BIND, {u(receiver), ADDRESS, 16}).error);
  bench.store32(LENGTH, 16);
  ASSERT_FALSE(socketcall(GETSOCKNAME, {u(receiver), ADDRESS, LENGTH}).error);
  const std::vector<std::uint8_t> to = bench.loadBytes(ADDRESS, 16);
  const int sender = socket(AF_INET, SOCK_DGRAM);
  bench.storeBytes(BUFFER, {'a', 'b', 'c'});
  ASSERT_EQ(socketcall(SENDTO, {u(sender), BUFFER, 3, 0, ADDRESS, 16}).eax, 3u);
  // The family 5 on a connecting call is refused; a length of 0x80000000 reaches the kernel on UDP.
  bench.storeBytes(ADDRESS + 0x40, inetAddress(1, htonl(INADDR_LOOPBACK), 5));
  // A full 16-byte address whose family is 5, so the family is the reason for the refusal and not
  // the length.
  EXPECT_TRUE(socketcall(SENDTO, {u(sender), BUFFER, 3, 0, ADDRESS + 0x40, 16}).failedWith(EAFNOSUPPORT));
  // 129 is one more than the 128 bytes a socket address may take at most.
  EXPECT_TRUE(socketcall(SENDTO, {u(sender), BUFFER, 3, 0, ADDRESS, 129}).failedWith(EINVAL));
  {
    // The link is replaced inside this block alone, since the receive below has to reach the host
    // again.
    ScopedLink link(SyscallLinks::hostSocketcall, &recordLength);
    recordedLength = {};
    EXPECT_FALSE(socketcall(SEND, {u(sender), BUFFER, 0x80000000u, 0}).error);
  }
  EXPECT_EQ(recordedLength.operation, static_cast<int>(SEND));
  EXPECT_EQ(recordedLength.length, 0x80000000ul);
  bench.fill(ADDRESS, 16, 0);
  bench.store32(LENGTH, 16);
  // Received at BUFFER + 0x10, because the sent bytes still lie at BUFFER and would make a receive
  // that wrote nothing look right.
  ASSERT_EQ(socketcall(RECVFROM, {u(receiver), BUFFER + 0x10, 8, 0, ADDRESS, LENGTH}).eax, 3u);
  EXPECT_EQ(bench.loadBytes(BUFFER + 0x10, 3), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(bench.load32(LENGTH), 16u);
  EXPECT_EQ(bench.loadBytes(ADDRESS, 2), (std::vector<std::uint8_t>{2, 0}));

  // A 0-byte datagram of an unnamed peer: the length word, no address bytes.
  ASSERT_FALSE(socketcall(SOCKETPAIR, {AF_UNIX, SOCK_DGRAM, 0, BUFFER}).error);
  const int first = static_cast<int>(bench.load32(BUFFER));
  const int second = static_cast<int>(bench.load32(BUFFER + 4));
  // A datagram of length 0 is still delivered. The receive below therefore returns 0 for a
  // message, not for the end of a stream.
  ASSERT_EQ(socketcall(SEND, {u(first), BUFFER, 0, 0}).eax, 0u);
  bench.fill(ADDRESS, 16, 0xEE);
  bench.store32(LENGTH, 16);
  ASSERT_EQ(socketcall(RECVFROM, {u(second), BUFFER + 0x10, 8, 0, ADDRESS, LENGTH}).eax, 0u);
  EXPECT_EQ(bench.load32(LENGTH), 0u);
  // With a reported length of 0 even the family must stay unwritten.
  EXPECT_EQ(bench.loadBytes(ADDRESS, 1)[0], 0xEE);
}

// ---- addresses, both ways, bytes compared ----

using Bytes = std::vector<std::uint8_t>;

// An address changes in its integers alone: the family {2, 0} becomes {0, 2} and a scope
// identifier {2, 0, 0, 0} becomes {0, 0, 0, 2}, while ports, network addresses and device
// addresses keep their bytes. Length limits are tested from both sides, such as 24 bytes for IPv6,
// which is accepted with a scope of 0, and 23, which is refused.
TEST_F(SocketCalls, SubjectAddressesBecomeHostAddressesByKind) {
  struct Case {
    std::int32_t kind;
    Bytes subject;
    // Passed on as the last argument. The two rows of family 0 differ in kind and in this flag:
    // the TCP row with true keeps its trailing 9s, the UDP row with false gets zeros there.
    bool connect;
    int error;
    Bytes host;  // the host bytes from the start
  } cases[] = {
      {FDT_UNIX_SOCKET, {1, 0}, false, 0, {0, 1}},
      {FDT_INET_TCP,
       {0, 0, 0, 7, 127, 0, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9},
       true,
       0,
       {0, 0, 0, 7, 127, 0, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9}},
      {FDT_INET_UDP,
       {0, 0, 0, 7, 127, 0, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9},
       false,
       0,
       {0, 0, 0, 7, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {FDT_INET_TCP, {2, 0, 0, 7, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, true, 0, {0, 2, 0, 7, 127, 0, 0, 1}},
      {FDT_INET_TCP, {5, 0, 0, 7, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, true, EAFNOSUPPORT, {}},
      {FDT_INET_TCP, {2, 0, 0, 7, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, true, EINVAL, {}},
      {FDT_INET6_UDP, Bytes{10, 0, 0, 7, 1, 2, 3, 4} + Bytes(16, 0xAB), true, 0,
       Bytes{0, 10, 0, 7, 1, 2, 3, 4} + Bytes(16, 0xAB) + Bytes{0, 0, 0, 0}},
      {FDT_INET6_TCP, Bytes{10, 0, 0, 7, 1, 2, 3, 4} + Bytes(16, 0xAB) + Bytes{2, 0, 0, 0}, true, 0,
       Bytes{0, 10, 0, 7, 1, 2, 3, 4} + Bytes(16, 0xAB) + Bytes{0, 0, 0, 2}},
      {FDT_INET6_TCP, Bytes(23, 0), true, EINVAL, {}},
      {FDT_PACKET_RAW_ALL, {17, 0, 8, 0, 3, 0, 0, 0, 1, 0, 4, 6, 1, 2, 3, 4, 5, 6, 0, 0}, false, 0, {0, 17, 8, 0, 0,
                                                                                                     0, 0,  3, 0, 1,
                                                                                                     4, 6,  1, 2, 3,
                                                                                                     4, 5,  6, 0, 0}},
      {FDT_PACKET_RAW_ALL, Bytes(19, 0), false, EINVAL, {}},
      // SOCK_PACKET: a device name and the protocol in network order, which may be left out.
      {FDT_PACKET_SOCK_PACKET, Bytes{17, 0, 'e', 't', 'h', '0'} + Bytes(10, 0) + Bytes{8, 6}, false, 0,
       Bytes{0, 17, 'e', 't', 'h', '0'} + Bytes(10, 0) + Bytes{8, 6}},
      {FDT_PACKET_SOCK_PACKET, Bytes{17, 0, 'e', 't', 'h', '0'} + Bytes(10, 0), false, 0,
       Bytes{0, 17, 'e', 't', 'h', '0'} + Bytes(10, 0) + Bytes{0, 0}},
      {FDT_PACKET_SOCK_PACKET, Bytes(15, 0), false, EINVAL, {}},
      // AppleTalk: port, the network in network order, node; family 5 and 16 bytes only.
      {FDT_APPLETALK, Bytes{5, 0, 7, 0, 0x12, 0x34, 9} + Bytes(9, 0), false, 0,
       Bytes{0, 5, 7, 0, 0x12, 0x34, 9}},
      {FDT_APPLETALK, Bytes{2, 0} + Bytes(14, 0), false, EAFNOSUPPORT, {}},
      {FDT_APPLETALK, Bytes{5, 0} + Bytes(15, 0), false, EINVAL, {}},
      // IPX: any family; port and network in network order, node, type.
      {FDT_IPX, Bytes{4, 0, 0x12, 0x34, 1, 2, 3, 4, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 7, 0}, false, 0,
       Bytes{0, 4, 0x12, 0x34, 1, 2, 3, 4, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 7, 0}},
      {FDT_IPX, Bytes(15, 0), false, EINVAL, {}},
      // Bluetooth HCI: the device number; L2CAP: its multiplexer little-endian on every
      // machine, the device address as bytes.
      {FDT_BT_HCI, {31, 0, 2, 0}, false, 0, {0, 31, 0, 2, 0, 0}},
      {FDT_BT_HCI, {2, 0, 2, 0}, false, EINVAL, {}},
      {FDT_BT_HCI, {31, 0, 2}, false, EINVAL, {}},
      {FDT_BT_L2CAP, {31, 0, 1, 0x10, 1, 2, 3, 4, 5, 6}, false, 0, {0, 31, 1, 0x10, 1, 2, 3, 4, 5, 6, 0, 0}},
      {FDT_BT_L2CAP, {31, 0, 1, 0x10, 1, 2, 3, 4, 5}, false, EINVAL, {}},
      {FDT_BT_RFCOMM, Bytes{31, 0} + Bytes(8, 0), false, EINVAL, {}},
      // Netlink: 12 bytes of any family, the port identifier and groups numbers.
      {FDT_NETLINK_ROUTE, {16, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0}, false, 0,
       {0, 16, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1}},
      {FDT_NETLINK_ROUTE, Bytes(16, 0), false, EINVAL, {}},
      {FDT_NATIVE, Bytes(16, 0), false, ENOTSOCK, {}},
      {FDT_TUN, Bytes(16, 0), false, ENOTSOCK, {}},
      {FDT_INVALID, Bytes(16, 0), false, EBADF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " length " << c.subject.size());
    bench.storeBytes(ADDRESS, c.subject);
    HostSocketAddress host;
    // Goes in as the subject's length. It must come back unchanged for these rows, even where the
    // host form is longer, as with the 24-byte IPv6 address.
    std::uint32_t length = static_cast<std::uint32_t>(c.subject.size());
    int flag = 0;
    const SyscallError error{&flag, nullptr};
    // Some rows make the code write a report. It is captured to keep it out of the test's output,
    // and its text is not compared.
    testing::internal::CaptureStderr();
    const int result = SocketFileDescriptor::getSockaddrFromType(bench.context, error, &host, ADDRESS, c.kind,
                                                                 SOCKET_ADDRESS_BYTES, &length, c.connect);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.error);
    // The error flag and the returned number have to agree; a caller that looks at one of them
    // must not miss a failure.
    EXPECT_EQ(flag != 0, c.error != 0);
    if (c.error == 0) {
      // The comparison covers as many bytes as the row lists, so a row may leave out the tail it
      // makes no statement about.
      EXPECT_EQ(Bytes(host.bytes, host.bytes + c.host.size()), c.host);
      EXPECT_EQ(length, c.subject.size());
    }
  }
}

TEST_F(SocketCalls, HostAddressesBecomeSubjectAddressesAsFarAsTheBufferGoes) {
  struct Case {
    std::int32_t kind;
    Bytes host;
    // The size of the subject's buffer. With 4 for a 16-byte address, four bytes are written and
    // the length says 16, so the subject can tell that the address was cut.
    std::uint32_t room;
    Bytes subject;  // what the subject's buffer holds afterwards (0xEE: untouched)
    // The length reported back. It does not depend on the room: the last row has room for 1 byte,
    // writes nothing and still tells 5.
    std::uint32_t told;
  } cases[] = {
      {FDT_INET_TCP, {0, 2, 0, 7, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 4, {2, 0, 0, 7, 0xEE, 0xEE}, 16},
      {FDT_INET_TCP,
       {0, 2, 0, 7, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
       16,
       {2, 0, 0, 7, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE},
       16},
      {FDT_INET6_TCP, Bytes{0, 10, 0, 7, 1, 2, 3, 4} + Bytes(16, 0xAB) + Bytes{0, 0, 0, 2}, 28,
       Bytes{10, 0, 0, 7, 1, 2, 3, 4} + Bytes(16, 0xAB) + Bytes{2, 0, 0, 0, 0xEE}, 28},
      {FDT_PACKET_RAW_ALL,
       {0, 17, 8, 0, 0, 0, 0, 3, 0, 1, 4, 6, 1, 2, 3, 4, 5, 6, 0, 0},
       20,
       {17, 0, 8, 0, 3, 0, 0, 0, 1, 0, 4, 6, 1, 2, 3, 4, 5, 6, 0, 0, 0xEE},
       20},
      {FDT_PACKET_SOCK_PACKET,
       Bytes{0, 17, 'e', 't', 'h', '0'} + Bytes(10, 0) + Bytes{8, 6},
       18,
       Bytes{17, 0, 'e', 't', 'h', '0'} + Bytes(10, 0) + Bytes{8, 6, 0xEE},
       18},
      {FDT_NETLINK_ROUTE,
       {0, 16, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1},
       12,
       {16, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0, 0xEE},
       12},
      // A family without a conversion back: the family alone, the host's length.
      {FDT_APPLETALK, Bytes{0, 5, 7, 0, 0x12, 0x34, 9} + Bytes(9, 0), 16, {5, 0, 0xEE}, 16},
      {FDT_UNIX_SOCKET, {0, 1, 0, 'a', 'b'}, 5, {1, 0, 0, 'a', 'b', 0xEE}, 5},
      {FDT_UNIX_SOCKET, {0, 1, '/', 'x', 0}, 1, {0xEE}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " room " << c.room);
    // The whole area is refilled per row, so a byte that is not written shows as 0xEE instead of
    // an older address.
    bench.fill(ADDRESS, 64, 0xEE);
    std::uint32_t length = c.room;
    testing::internal::CaptureStderr();
    SocketFileDescriptor::putSockaddrFromType(ADDRESS, c.host.data(), static_cast<std::uint32_t>(c.host.size()), c.kind,
                                              &length);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bench.loadBytes(ADDRESS, static_cast<std::uint32_t>(c.subject.size())), c.subject);
    EXPECT_EQ(length, c.told);
  }

  // A path under the world root is shown without it, the length shorter by the root's.
  const std::string path = root + "/bound";
  Bytes host = {0, 1};
  host.insert(host.end(), path.begin(), path.end());
  host.push_back(0);
  // 2 bytes of family and 108 of path, the largest AF_UNIX address.
  std::uint32_t length = 110;
  SocketFileDescriptor::putSockaddrFromType(ADDRESS, host.data(), static_cast<std::uint32_t>(host.size()),
                                            FDT_UNIX_SOCKET, &length);
  // The host form is 2 bytes of family, the root, six characters and a zero. Without the root 9
  // bytes remain.
  EXPECT_EQ(length, host.size() - root.size());
  const Bytes shown = bench.loadBytes(ADDRESS + 2, 7);
  // The explicit count of 7 makes the terminating zero part of the comparison.
  EXPECT_EQ(std::string(shown.begin(), shown.end()), std::string("/bound\0", 7));
  // A 108-byte path fills the room without a terminator.
  host = {0, 1};
  host.insert(host.end(), 108, 'p');
  bench.fill(ADDRESS, 128, 0xEE);
  length = 110;
  SocketFileDescriptor::putSockaddrFromType(ADDRESS, host.data(), 110, FDT_UNIX_SOCKET, &length);
  EXPECT_EQ(length, 110u);
  // Offset 109 is the last byte of the 110 and holds the path's final letter. The byte after it
  // must stay untouched, so no terminator may be added behind a full address.
  EXPECT_EQ(bench.loadBytes(ADDRESS + 109, 2), (Bytes{'p', 0xEE}));
}

TEST_F(SocketCalls, TheWorldsLogSocketIsTheInstallations) {
  makeDirectory("dev");
  // This one name is not looked up under the world root but replaced by a fixed path on the host.
  const std::string dev = "/dev/log";
  Bytes subject = {1, 0};
  subject.insert(subject.end(), dev.begin(), dev.end());
  subject.push_back(0);
  bench.storeBytes(ADDRESS, subject);
  HostSocketAddress host;
  std::uint32_t length = static_cast<std::uint32_t>(subject.size());
  int flag = 0;
  ASSERT_EQ(SocketFileDescriptor::getSockaddrFromType(bench.context, SyscallError{&flag, nullptr}, &host, ADDRESS,
                                                      FDT_UNIX_SOCKET, SOCKET_ADDRESS_BYTES, &length, true),
            0);
  EXPECT_STREQ(reinterpret_cast<const char*>(host.bytes + 2), "/var/opt/brannok-vexa/devLog");
  // The new length counts the family and the text without a terminator, although the subject's own
  // length included one.
  EXPECT_EQ(length, 2 + std::strlen("/var/opt/brannok-vexa/devLog"));
}

// What a subject's own call can provoke is reported and fails the call; the process goes on.
TEST_F(SocketCalls, ReportsASubjectCanProvokeFailTheCallAndTheProcessGoesOn) {
  // Neither number has a host socket. The cases end before a host call, so the bare entries are
  // enough.
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(100, FDT_INET6_TCP, "held");
  table()->installEntry(101, FDT_BT_RFCOMM, "held");
  releaseStaticLock(&table()->tableLock, bench.context);
  // 28 bytes is a valid length for an IPv6 address, so it is the family 5 that leads to the
  // refusal.
  bench.storeBytes(ADDRESS, Bytes{5, 0} + Bytes(26, 0));
  struct Case {
    std::uint32_t operation;
    std::vector<std::uint32_t> words;
    int error;
    const char* text;
  } cases[] = {
      {CONNECT, {100, ADDRESS, 28}, EINVAL, "Family type 5 unimplemented"},
      {CONNECT, {101, ADDRESS, 10}, EINVAL, "Reached a section of a function which has not yet been implemented."},
      {SETSOCKOPT, {100, 99, 1, BUFFER, 4}, ENOPROTOOPT, "Unimplemented level 99"},
      {GETSOCKOPT, {100, 99, 1, BUFFER, LENGTH}, ENOPROTOOPT, "Unimplemented level 99"},
  };
  for (const Case& c : cases) {
    std::uint32_t at = BLOCK;
    // The words of a case are a vector, which the fixture's socketcall cannot take, so the block
    // is filled here in the same way.
    for (std::uint32_t word : c.words) bench.store32(at, word), at += 4;
    testing::internal::CaptureStderr();
    const Outcome outcome = bench.call(i386call::SOCKETCALL, {c.operation, BLOCK});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.failedWith(c.error)) << c.text << ": " << outcome.value;
    EXPECT_NE(log.find(c.text), std::string::npos) << log;
  }
}

// ---- AF_UNIX paths ----

TEST_F(SocketCalls, UnixPathsLieInTheWorldAndAreShownWithoutItsRoot) {
  const int server = socket(AF_UNIX, SOCK_STREAM);
  const std::string path = "/server";
  std::vector<std::uint8_t> address = {1, 0};
  address.insert(address.end(), path.begin(), path.end());
  address.push_back(0);
  bench.storeBytes(ADDRESS, address);
  ASSERT_FALSE(socketcall(BIND, {u(server), ADDRESS, u(static_cast<int>(address.size()))}).error);
  struct stat made;
  // The file is looked for on the host under the world root. Had the name been passed unchanged,
  // it would lie in the host's own root directory.
  EXPECT_EQ(stat((root + path).c_str(), &made), 0);
  EXPECT_TRUE(S_ISSOCK(made.st_mode));
  ASSERT_FALSE(socketcall(LISTEN, {u(server), 1}).error);
  bench.fill(ADDRESS + 0x80, 0x70, 0xEE);
  bench.store32(LENGTH, 110);
  ASSERT_FALSE(socketcall(GETSOCKNAME, {u(server), ADDRESS + 0x80, LENGTH}).error);
  // 2 bytes of family, the 7 characters of the path and a zero make 10; the root does not count.
  EXPECT_EQ(bench.load32(LENGTH), 2u + path.size() + 1);
  const std::vector<std::uint8_t> shown = bench.loadBytes(ADDRESS + 0x82, u(static_cast<int>(path.size())) + 1);
  EXPECT_EQ(std::string(shown.begin(), shown.end() - 1), path);

  // A client reaches it through the world's name.
  const int client = socket(AF_UNIX, SOCK_STREAM);
  // ADDRESS still holds the server's address, because the queries above wrote to ADDRESS + 0x80.
  ASSERT_FALSE(socketcall(CONNECT, {u(client), ADDRESS, u(static_cast<int>(address.size()))}).error);

  // A datagram from a socket bound in the world: recvmsg names its sender without the root.
  const std::string from = "/sender";
  std::vector<std::uint8_t> fromAddress = {1, 0};
  fromAddress.insert(fromAddress.end(), from.begin(), from.end());
  fromAddress.push_back(0);
  int pair[2];
  // Datagram sockets, both to be bound, so that the received message has a sender with a name.
  for (int& end : pair) end = socket(AF_UNIX, SOCK_DGRAM);
  bench.storeBytes(ADDRESS + 0x80, fromAddress);
  ASSERT_FALSE(socketcall(BIND, {u(pair[0]), ADDRESS + 0x80, u(static_cast<int>(fromAddress.size()))}).error);
  const std::string to = "/receiver";
  std::vector<std::uint8_t> toAddress = {1, 0};
  toAddress.insert(toAddress.end(), to.begin(), to.end());
  toAddress.push_back(0);
  // ADDRESS + 0x100 is the place of LENGTH. The rest of this test passes lengths in the message
  // header or as arguments and does not read that word again.
  bench.storeBytes(ADDRESS + 0x100, toAddress);
  ASSERT_FALSE(socketcall(BIND, {u(pair[1]), ADDRESS + 0x100, u(static_cast<int>(toAddress.size()))}).error);
  bench.storeBytes(BUFFER, {'d'});
  ASSERT_EQ(socketcall(SENDTO, {u(pair[0]), BUFFER, 1, 0, ADDRESS + 0x100, u(static_cast<int>(toAddress.size()))}).eax,
            1u);
  bench.fill(ADDRESS + 0x180, 0x70, 0xEE);
  // Away from BUFFER, where the byte that was sent still lies.
  bench.store32(VECTOR, BUFFER + 0x10);
  bench.store32(VECTOR + 4, 1);
  storeHeader(ADDRESS + 0x180, 110, 0, 0);
  ASSERT_EQ(socketcall(RECVMSG, {u(pair[1]), HEADER, 0}).eax, 1u);
  // The name length in the header is rewritten like the length word of an address call: 2 + 7 + 1
  // = 10 for the sender.
  EXPECT_EQ(bench.load32(HEADER + 4), fromAddress.size());
  EXPECT_EQ(bench.loadBytes(ADDRESS + 0x180, u(static_cast<int>(fromAddress.size()))), fromAddress);

  struct Case {
    // 111 is one over the largest address. 2 + 108 is allowed as a length, but with the world root
    // in front the path no longer fits. A length of 2 has no path at all, and a path that starts
    // with a zero byte is an abstract name, which is no file.
    std::uint32_t length;
    std::string path;
    int error;
  } cases[] = {
      {111, "/x", EINVAL},
      {2 + 108, "/" + std::string(107, 'a'), ENAMETOOLONG},
      {2, "", 0},
      {2 + 12, std::string("\0abstract-x", 12), 0},
  };
  for (const Case& c : cases) {
    // A new socket for each row, since one that is bound cannot be bound again.
    const int fd = socket(AF_UNIX, SOCK_DGRAM);
    std::vector<std::uint8_t> bytes = {1, 0};
    bytes.insert(bytes.end(), c.path.begin(), c.path.end());
    // Pads the address with zeros to one byte beyond the length given to the call, so short paths
    // are terminated in subject memory.
    bytes.resize(c.length + 1, 0);
    bench.storeBytes(ADDRESS, bytes);
    const Outcome bound = socketcall(BIND, {u(fd), ADDRESS, c.length});
    if (c.error != 0)
      EXPECT_TRUE(bound.failedWith(c.error)) << c.length << " " << bound.value;
    else
      EXPECT_FALSE(bound.error) << c.length << " " << bound.value;
  }
}

// ---- messages and control messages ----

TEST_F(SocketCalls, DescriptorsPassInControlMessagesAndAreRegistered) {
  ASSERT_FALSE(socketcall(SOCKETPAIR, {AF_UNIX, SOCK_STREAM, 0, BUFFER}).error);
  const int first = static_cast<int>(bench.load32(BUFFER));
  const int second = static_cast<int>(bench.load32(BUFFER + 4));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // A file of the world.
  const std::string fileName = root + "/passed";
  const int file = open(fileName.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "abcdef", 6), 6);
  // Moved to 3 so that the receiver's position can show that the open file itself was passed and
  // not opened anew at 0.
  ASSERT_EQ(lseek(file, 3, SEEK_SET), 3);
  const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(tcp, 0);
  // The world's resolv.conf, whose receiver shows the host's: a fixture H stands for the
  // host's file, the world's is R + H.
  const std::string hostResolv = root + "/host-resolv.conf";
  // The world's copy lies at root + hostResolv, so the root's own path has to exist once more
  // inside the root. The leading slash is dropped because the helper takes a name relative to the
  // root.
  makeDirectory(root.substr(1));
  const std::string resolvName = root + hostResolv;
  const std::string hostText = "nameserver 192.0.2.53\n";
  for (const std::string* path : {&resolvName, &hostResolv}) {
    FILE* made = std::fopen(path->c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fputs(path == &hostResolv ? hostText.c_str() : "# world\n", made);
    std::fclose(made);
  }
  // The path is a global pointer into hostResolv, a local string. It has to be put back before
  // this function ends.
  const char* savedResolv = ResolvConfFileDescriptor::resolvConfPath;
  ResolvConfFileDescriptor::resolvConfPath = hostResolv.c_str();
  const int resolv = open(resolvName.c_str(), O_RDONLY);
  ASSERT_GE(resolv, 0);
  // The world's /etc/passwd with merging on: the host's accounts, then the world's own.
  makeDirectory("etc");
  const std::string passwdName = root + "/etc/passwd";
  const std::string worldAccount = "vexaworld:x:4711:4711::/home/vexaworld:/bin/sh\n";
  FILE* passwdFile = std::fopen(passwdName.c_str(), "w");
  ASSERT_NE(passwdFile, nullptr);
  std::fputs(worldAccount.c_str(), passwdFile);
  std::fclose(passwdFile);
  std::string hostPasswd;
  FILE* hostFile = std::fopen("/etc/passwd", "r");
  ASSERT_NE(hostFile, nullptr);
  for (int c = std::fgetc(hostFile); c != EOF; c = std::fgetc(hostFile)) hostPasswd.push_back(static_cast<char>(c));
  std::fclose(hostFile);
  // A precondition of the comparison below: the host must not have an account of this name, or the
  // merged content could differ from a plain joining of the two files.
  ASSERT_EQ(hostPasswd.find("vexaworld:"), std::string::npos);
  const bool savedMerge = MERGE_PASSWD_FILES;
  // Switched on before the descriptor is passed, because the merged view is built when the
  // received descriptor is registered.
  MERGE_PASSWD_FILES = true;
  const int passwd = open(passwdName.c_str(), O_RDONLY);
  ASSERT_GE(passwd, 0);
  // What arrives: its kind, its name, for a file the position the sender left, and for a
  // view the content its type's start-up hook built.
  struct Case {
    int sent;
    std::int32_t kind;
    std::string name;
    // A value of -1 means that the position is not compared, as for pipes and sockets, which have
    // none.
    off_t position;
    // An empty string means that no view is expected to be compared. The resolver row shows the
    // host's text although the file that was passed holds another.
    std::string content;
  } cases[] = {
      {ends[0], FDT_PIPE, "pipe:[", -1, ""},
      {file, FDT_NATIVE, fileName, 3, ""},
      {tcp, FDT_INET_TCP, "socket:[", -1, ""},
      {resolv, FDT_RESOLV_CONF, resolvName, 0, hostText},
      {passwd, FDT_PASSWD, passwdName, -1, hostPasswd + worldAccount},
  };
  for (const Case& c : cases) {
    bench.storeBytes(BUFFER, {'x'});
    // One SCM_RIGHTS message with one descriptor: 16 bytes in the subject's form.
    bench.store32(CONTROL, 16);
    bench.store32(CONTROL + 4, SOL_SOCKET);
    bench.store32(CONTROL + 8, SCM_RIGHTS);
    // Head and data follow each other without a gap: 12 bytes of length, level and type, then the
    // 4 bytes of the descriptor.
    bench.store32(CONTROL + 12, u(c.sent));
    bench.store32(VECTOR, BUFFER);
    bench.store32(VECTOR + 4, 1);
    storeHeader(0, 0, CONTROL, 16);
    ASSERT_EQ(socketcall(SENDMSG, {u(first), HEADER, 0}).eax, 1u);
    // The message in flight keeps the open file alive, so the sender's number can go. What arrives
    // has to come from the message and not from a descriptor that is still open here.
    close(c.sent);

    // Counted after the sent descriptor was closed, so the received one must make the number
    // exactly one higher.
    const int before = openDescriptorCount();
    bench.fill(CONTROL, 32, 0);
    bench.store32(VECTOR, BUFFER + 0x10);
    // The room of 32 is more than needed. The header must come back with the 16 bytes that were
    // used.
    storeHeader(0, 0, CONTROL, 32);
    ASSERT_EQ(socketcall(RECVMSG, {u(second), HEADER, 0}).eax, 1u);
    EXPECT_EQ(bench.load32(HEADER + 20), 16u);
    EXPECT_EQ(bench.load32(CONTROL), 16u);
    EXPECT_EQ(bench.load32(CONTROL + 4), u(SOL_SOCKET));
    EXPECT_EQ(bench.load32(CONTROL + 8), u(SCM_RIGHTS));
    const int received = static_cast<int>(bench.load32(CONTROL + 12));
    EXPECT_EQ(kindOf(received), c.kind) << c.name;
    EXPECT_EQ(std::string(entry(received)->path).rfind(c.name, 0), 0u) << entry(received)->path;
    // Moving by 0 from the current position reads it without changing it.
    if (c.position >= 0) EXPECT_EQ(lseek(received, 0, SEEK_CUR), c.position);
    if (!c.content.empty()) {
      // The view is expected to be there as soon as the descriptor arrives, before the subject has
      // read from it.
      const CachedData* content = entry(received)->contentCache;
      ASSERT_NE(content, nullptr) << c.name;
      EXPECT_EQ(std::string(static_cast<const char*>(content->data), content->size), c.content);
    }
    EXPECT_EQ(openDescriptorCount(), before + 1);
    close(received);
  }
  // Both globals go back to their old values, or later tests would see this test's resolver file
  // and merging.
  ResolvConfFileDescriptor::resolvConfPath = savedResolv;
  MERGE_PASSWD_FILES = savedMerge;
  close(ends[1]);
}

TEST_F(SocketCalls, ATimestampArrivesAsAnI386Time) {
  ASSERT_FALSE(socketcall(SOCKETPAIR, {AF_UNIX, SOCK_DGRAM, 0, BUFFER}).error);
  const int first = static_cast<int>(bench.load32(BUFFER));
  const int second = static_cast<int>(bench.load32(BUFFER + 4));
  bench.store32(BUFFER + 8, 1);
  // Set on the receiving socket before the message is sent, so that the kernel has a reason to
  // stamp it.
  ASSERT_FALSE(socketcall(SETSOCKOPT, {u(second), SOL_SOCKET, SO_TIMESTAMP, BUFFER + 8, 4}).error);
  ASSERT_EQ(socketcall(SEND, {u(first), BUFFER, 1, 0}).eax, 1u);
  bench.fill(CONTROL, 32, 0);
  bench.store32(VECTOR, BUFFER + 0x10);
  bench.store32(VECTOR + 4, 1);
  storeHeader(0, 0, CONTROL, 32);
  ASSERT_EQ(socketcall(RECVMSG, {u(second), HEADER, 0}).eax, 1u);
  // 12 bytes of head, 4 of seconds and 4 of microseconds. The host's form of the same message is
  // 16 + 16 = 32 bytes.
  EXPECT_EQ(bench.load32(HEADER + 20), 20u);
  EXPECT_EQ(bench.load32(CONTROL), 20u);
  EXPECT_EQ(bench.load32(CONTROL + 8), static_cast<std::uint32_t>(SCM_TIMESTAMP));
  const std::uint32_t seconds = bench.load32(CONTROL + 12);
  // Allows the stamp to be at most one second later than the present time read here.
  EXPECT_LE(static_cast<long>(seconds) - static_cast<long>(time(nullptr)), 1);
  EXPECT_LT(bench.load32(CONTROL + 16), 1000000u);
}

// What sendmmsg or recvmmsg handed the host: the operation, the argument words, the host
// entries with copies of their names, and the timeout.
struct RecordedArray {
  int operation = 0;
  unsigned long words[6] = {};
  // Copies of the host entries. The pointers inside them lead to memory of the call and must not
  // be followed once it has returned, which is why the names are copied separately.
  std::vector<struct mmsghdr> entries;
  std::vector<std::vector<std::uint8_t>> names;
  struct timespec timeout = {};
};
RecordedArray recordedArray;

// Records the call; a receive gets an AF_INET sender and 3 bytes in its first entry, and a
// shorter timeout. Answers 2 messages sent, 1 received, or EFAULT for an unreadable array.
long recordArray(ThreadContext*, int operation, unsigned long* block, bool, int* errorFlag) {
  RecordedArray& r = recordedArray;
  // A fresh record first, so nothing of an earlier call is taken for part of this one.
  r = RecordedArray();
  r.operation = operation;
  std::memcpy(r.words, block, sizeof r.words);
  // When the first entry of the subject's array cannot be read, the host is handed an address it
  // cannot read either, so that the error comes from the host call. The recorder has to notice
  // this before it follows the pointer.
  if (block[1] == getInaccessibleTargetAddress(nullptr, 0)) {
    *errorFlag = 1;
    return EFAULT;
  }
  auto* entries = reinterpret_cast<struct mmsghdr*>(block[1]);
  r.entries.assign(entries, entries + block[2]);
  for (const struct mmsghdr& entry : r.entries) {
    const auto* name = static_cast<const std::uint8_t*>(entry.msg_hdr.msg_name);
    // An entry without a name gives an empty copy; its name length is not used in that case.
    r.names.emplace_back(name, name + (name != nullptr ? entry.msg_hdr.msg_namelen : 0));
  }
  if (operation == SENDMMSG) {
    // Lengths 10, 11, 12 go into the entries in turn, more than the answer of 2 covers. The test
    // can then see that the third one does not reach the subject.
    for (unsigned long i = 0; i < block[2]; ++i) entries[i].msg_len = 10 + static_cast<unsigned>(i);
    return block[2] < 2 ? static_cast<long>(block[2]) : 2;
  }
  if (block[4] != 0) {
    auto* timeout = reinterpret_cast<struct timespec*>(block[4]);
    // The timeout is copied before it is overwritten with 1 second and 7 ns, the time that the
    // subject must find as left over.
    r.timeout = *timeout;
    *timeout = {1, 7};
  }
  struct sockaddr_in sender = {};
  sender.sin_family = AF_INET;
  sender.sin_port = htons(9);
  sender.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Written through the pointer the host was given, so the name has to pass through the conversion
  // back before the subject sees it.
  std::memcpy(entries[0].msg_hdr.msg_name, &sender, sizeof sender);
  entries[0].msg_hdr.msg_namelen = sizeof sender;
  entries[0].msg_hdr.msg_controllen = 0;
  entries[0].msg_hdr.msg_flags = MSG_TRUNC;
  std::memcpy(entries[0].msg_hdr.msg_iov[0].iov_base, "abc", 3);
  entries[0].msg_len = 3;
  return 1;
}

TEST_F(SocketCalls, MessageArraysReachTheHostInOneCall) {
  ScopedLink link(SyscallLinks::hostSocketcall, &recordArray);
  holdSocket(FDT_INET_UDP);
  bench.storeBytes(ADDRESS, inetAddress(htons(7), htonl(INADDR_LOOPBACK)));
  // Three entries, each naming ADDRESS with one element at VECTOR; the lengths 0x5A5A5A5A.
  auto storeEntries = [this](std::uint32_t array, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      // Entries lie 32 bytes apart: seven header words and the length.
      std::uint32_t at = array + 32 * i;
      // The flags word has bit 31 set and the length is 0x5A5A5A5A. Both serve as marks: an entry
      // that is left alone keeps them, and the host's copy must show flags of 0.
      for (std::uint32_t word : {ADDRESS, 16u, VECTOR, 1u, 0u, 0u, 0x80000000u, 0x5A5A5A5Au}) {
        bench.store32(at, word);
        at += 4;
      }
    }
  };
  storeEntries(ARRAY, 3);
  // Bit 31 of the call's flags is dropped on the way, so the host sees MSG_DONTWAIT and nothing
  // else.
  ASSERT_FALSE(socketcall(SENDMMSG, {100, ARRAY, 3, 0x80000000u | MSG_DONTWAIT}).error);
  EXPECT_EQ(recordedArray.operation, SENDMMSG);
  EXPECT_EQ(recordedArray.words[2], 3u);
  EXPECT_EQ(recordedArray.words[3], static_cast<unsigned long>(MSG_DONTWAIT));
  ASSERT_EQ(recordedArray.entries.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const struct msghdr& host = recordedArray.entries[i].msg_hdr;
    EXPECT_EQ(host.msg_flags, 0);
    EXPECT_EQ(host.msg_iovlen, 1u);
    // Each name arrives as a converted 16-byte address, with the family as {0, 2} and port and
    // address as the subject wrote them.
    ASSERT_EQ(recordedArray.names[i].size(), 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(recordedArray.names[i].begin(), recordedArray.names[i].begin() + 8),
              (std::vector<std::uint8_t>{0, 2, 0, 7, 127, 0, 0, 1}));
  }
  // Two were sent: their lengths are written, the third entry stays as it was.
  EXPECT_EQ(bench.load32(ARRAY + 28), 10u);
  // The second entry's length word, at 32 + 28; the first holds 10 and this one 11, as the
  // recorder numbered them.
  EXPECT_EQ(bench.load32(ARRAY + 32 + 28), 11u);
  EXPECT_EQ(bench.load32(ARRAY + 64 + 28), 0x5A5A5A5Au);
  EXPECT_EQ(bench.load32(ARRAY + 64 + 24), 0x80000000u);

  // Vector length -1: the entries up to the first the kernel cannot use. The one in the
  // read-only page after them is sent, but as its length cannot be written, not counted.
  const std::uint32_t last = DATA + 0x2000 - 3 * 32;
  storeEntries(last, 3);
  const Outcome sent = socketcall(SENDMMSG, {100, last, 0xFFFFFFFFu, 0});
  ASSERT_FALSE(sent.error);
  EXPECT_EQ(sent.eax, 2u);
  // The host is offered four entries, the three in writable memory and the one that begins the
  // read-only page.
  EXPECT_EQ(recordedArray.words[2], 4u);
  // The recorded count of 1 shows that the host call was made. The failure comes afterwards, when
  // the length cannot be written back.
  EXPECT_TRUE(socketcall(SENDMMSG, {100, READ_ONLY, 1, 0}).failedWith(EFAULT));
  EXPECT_EQ(recordedArray.words[2], 1u);
  // The first entry unreadable: the kernel reads an address it cannot and answers; the first
  // refused otherwise: no host call.
  recordedArray.operation = 0;
  EXPECT_TRUE(socketcall(SENDMMSG, {100, UNMAPPED, 2, 0}).failedWith(EFAULT));
  // The reset above makes this a proof that the host was called, and its count is 1 although the
  // subject asked for 2.
  EXPECT_EQ(recordedArray.operation, SENDMMSG);
  EXPECT_EQ(recordedArray.words[2], 1u);
  // Cleared again, since 0 is what shows that no call was made.
  recordedArray.operation = 0;
  storeEntries(ARRAY, 2);
  // The name length of the first entry, one over the limit of 128. With no entry before it there
  // is nothing to send.
  bench.store32(ARRAY + 4, 129);
  EXPECT_TRUE(socketcall(SENDMMSG, {100, ARRAY, 2, 0}).failedWith(EINVAL));
  EXPECT_EQ(recordedArray.operation, 0);
  // A later entry refused: the entries before it go to the host.
  storeEntries(ARRAY, 3);
  // The vector pointer of the third entry, at 64 + 8. The two entries before it are still good, so
  // the host gets a count of 2.
  bench.store32(ARRAY + 64 + 8, UNMAPPED);
  ASSERT_FALSE(socketcall(SENDMMSG, {100, ARRAY, 3, 0}).error);
  EXPECT_EQ(recordedArray.words[2], 2u);

  // recvmmsg: the timeout in the host's form, the time left written back, the received
  // entry in the subject's form and the others untouched.
  storeEntries(ARRAY, 3);
  // Eight bytes of room for the three that will arrive, so the byte after them can be checked as
  // untouched.
  bench.store32(VECTOR + 4, 8);
  bench.fill(BUFFER, 8, 0);
  bench.fill(ADDRESS, 16, 0xEE);
  // Two 32-bit words, 2 seconds and 500 nanoseconds, which the host must get as its own wider
  // type.
  bench.store32(TIMEOUT, 2);
  bench.store32(TIMEOUT + 4, 500);
  const Outcome received = socketcall(RECVMMSG, {100, ARRAY, 3, MSG_DONTWAIT, TIMEOUT});
  ASSERT_FALSE(received.error) << received.value;
  EXPECT_EQ(received.eax, 1u);
  EXPECT_EQ(recordedArray.operation, RECVMMSG);
  EXPECT_EQ(recordedArray.words[2], 3u);
  EXPECT_EQ(recordedArray.timeout.tv_sec, 2);
  EXPECT_EQ(recordedArray.timeout.tv_nsec, 500);
  EXPECT_EQ(bench.load32(TIMEOUT), 1u);
  EXPECT_EQ(bench.load32(TIMEOUT + 4), 7u);
  EXPECT_EQ(bench.loadBytes(BUFFER, 4), (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
  EXPECT_EQ(bench.loadBytes(ADDRESS, 8), (std::vector<std::uint8_t>{2, 0, 0, 9, 127, 0, 0, 1}));
  // The recorder's name length, control length and flags are written back to the subject's header,
  // and the length 3 goes to the word behind it.
  EXPECT_EQ(bench.load32(ARRAY + 4), 16u);
  EXPECT_EQ(bench.load32(ARRAY + 24), static_cast<std::uint32_t>(MSG_TRUNC));
  EXPECT_EQ(bench.load32(ARRAY + 28), 3u);
  EXPECT_EQ(bench.load32(ARRAY + 32 + 28), 0x5A5A5A5Au);
  EXPECT_EQ(bench.load32(ARRAY + 32 + 24), 0x80000000u);
  // A timeout the kernel refuses, before the descriptor and without the host call.
  recordedArray.operation = 0;
  // One billion nanoseconds is one too many for a fraction of a second.
  bench.store32(TIMEOUT + 4, 1000000000);
  EXPECT_TRUE(socketcall(RECVMMSG, {200, ARRAY, 3, 0, TIMEOUT}).failedWith(EINVAL));
  EXPECT_TRUE(socketcall(RECVMMSG, {200, ARRAY, 3, 0, UNMAPPED}).failedWith(EFAULT));
  // Descriptor 200 has no entry. Without a timeout that is what the call reports, while the two
  // calls above fail on the timeout first.
  EXPECT_TRUE(socketcall(RECVMMSG, {200, ARRAY, 3, 0, 0}).failedWith(EBADF));
  EXPECT_EQ(recordedArray.operation, 0);
}

TEST_F(SocketCalls, MessageHeadersRefuseWhatTheKernelWould) {
  ASSERT_FALSE(socketcall(SOCKETPAIR, {AF_UNIX, SOCK_DGRAM, 0, BUFFER}).error);
  const int first = static_cast<int>(bench.load32(BUFFER));
  bench.store32(VECTOR, BUFFER);
  bench.store32(VECTOR + 4, 1);
  // An unknown control message is refused before the host call, with its report.
  bench.store32(CONTROL, 16);
  // A level and type that no conversion covers, in a message that is otherwise well formed with
  // its length of 16.
  bench.store32(CONTROL + 4, 99);
  bench.store32(CONTROL + 8, 7);
  storeHeader(0, 0, CONTROL, 16);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(socketcall(SENDMSG, {u(first), HEADER, 0}).failedWith(EINVAL));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Don't know how to deal with cmsg_level 99, cmsg_type 7"),
            std::string::npos);
  // A negative name length with a name.
  storeHeader(ADDRESS, 0xFFFFFFFFu, 0, 0);
  // MSG_DONTWAIT keeps the call from waiting if the check for the length were missing, since
  // nothing has been sent to this socket.
  EXPECT_TRUE(socketcall(RECVMSG, {u(first), HEADER, MSG_DONTWAIT}).failedWith(EINVAL));
  EXPECT_TRUE(socketcall(SENDMSG, {u(first), UNMAPPED, 0}).failedWith(EFAULT));
  // A failed recvmsg writes nothing back.
  storeHeader(0, 0, 0, 0);
  // A mark in the flags word, which a successful call would overwrite with the flags of the
  // message.
  bench.store32(HEADER + 24, 0x5A5A5A5A);
  EXPECT_TRUE(socketcall(RECVMSG, {u(first), HEADER, MSG_DONTWAIT}).failedWith(EAGAIN));
  EXPECT_EQ(bench.load32(HEADER + 24), 0x5A5A5A5Au);
}

// What a sendmsg handed the host, taken through the socket seam: the operation, the flags
// word, the header and copies of its name and control bytes.
struct RecordedMessage {
  int operation = 0;
  unsigned long flags = 0;
  // A copy of the header itself. Its pointers lead to memory that belongs to the call, so name and
  // control are copied out while it is still running.
  struct msghdr header = {};
  std::vector<std::uint8_t> name, control;
};
RecordedMessage recordedMessage;

long recordSendmsg(ThreadContext*, int operation, unsigned long* block, bool, int*) {
  RecordedMessage& r = recordedMessage;
  r.operation = operation;
  r.flags = block[2];
  // Word 1 of the host's block is the address of the header and word 2 the flags.
  std::memcpy(&r.header, reinterpret_cast<void*>(block[1]), sizeof r.header);
  const auto* name = static_cast<const std::uint8_t*>(r.header.msg_name);
  r.name.assign(name, name + (name != nullptr ? r.header.msg_namelen : 0));
  const auto* control = static_cast<const std::uint8_t*>(r.header.msg_control);
  // The control length counts when there is a control pointer; otherwise the copy is empty.
  r.control.assign(control, control + (control != nullptr ? r.header.msg_controllen : 0));
  // One byte was sent, the length of the single element that holdSocket stored.
  return 1;
}

std::uint64_t hostWord(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint64_t value;
  // Copied instead of read through a pointer, as the offset in the byte vector need not be
  // aligned.
  std::memcpy(&value, &bytes[at], 8);
  return value;
}
std::uint32_t hostInt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, &bytes[at], 4);
  return value;
}

TEST_F(SocketCalls, SentMessagesReachTheHostInItsLayout) {
  ScopedLink link(SyscallLinks::hostSocketcall, &recordSendmsg);
  holdSocket(FDT_INET_TCP);

  // A TCP socket's name is converted too, and bit 31 of both flag words stays behind.
  bench.storeBytes(ADDRESS, inetAddress(htons(7), htonl(INADDR_LOOPBACK)));
  storeHeader(ADDRESS, 16, 0, 0);
  // Bit 31 and 0x40 are set in the header's own flags word; the host must see 0x40 alone.
  bench.store32(HEADER + 24, 0x80000040u);
  ASSERT_FALSE(socketcall(SENDMSG, {100, HEADER, 0x80000000u | MSG_DONTWAIT}).error);
  // The operation number 16 is SENDMSG.
  EXPECT_EQ(recordedMessage.operation, 16);
  EXPECT_EQ(recordedMessage.flags, static_cast<unsigned long>(MSG_DONTWAIT));
  EXPECT_EQ(recordedMessage.header.msg_flags, 0x40);
  ASSERT_EQ(recordedMessage.name.size(), 16u);
  EXPECT_EQ(recordedMessage.name[0], 0);
  EXPECT_EQ(recordedMessage.name[1], 2);
  EXPECT_EQ(std::vector<std::uint8_t>(recordedMessage.name.begin() + 2, recordedMessage.name.begin() + 8),
            (std::vector<std::uint8_t>{0, 7, 127, 0, 0, 1}));

  // SCM_CREDENTIALS, then SCM_RIGHTS with two descriptors (20 bytes): the second message
  // at host offset 32, 24 bytes long.
  const std::uint32_t credentials[] = {24, SOL_SOCKET, SCM_CREDENTIALS, 41, 42, 43};
  // 12 bytes of head and two descriptors. The host's length is 16 + 8 = 24, and 32 + 24 gives the
  // 56 bytes checked below.
  const std::uint32_t rights[] = {20, SOL_SOCKET, SCM_RIGHTS, 5, 6};
  std::uint32_t at = CONTROL;
  for (std::uint32_t word : credentials) bench.store32(at, word), at += 4;
  for (std::uint32_t word : rights) bench.store32(at, word), at += 4;
  storeHeader(0, 0, CONTROL, 44);
  ASSERT_FALSE(socketcall(SENDMSG, {100, HEADER, 0}).error);
  const std::vector<std::uint8_t>& control = recordedMessage.control;
  ASSERT_EQ(control.size(), 56u);
  EXPECT_EQ(hostWord(control, 0), 28u);
  EXPECT_EQ(hostInt(control, 16), 41u);
  EXPECT_EQ(hostInt(control, 24), 43u);
  EXPECT_EQ(hostWord(control, 32), 24u);
  // Inside a host message the length takes the first 8 bytes, then come level and type at 8 and
  // 12, then the data at 16. For the message at 32 these are 40, 44 and 48.
  EXPECT_EQ(hostInt(control, 40), static_cast<std::uint32_t>(SOL_SOCKET));
  EXPECT_EQ(hostInt(control, 44), static_cast<std::uint32_t>(SCM_RIGHTS));
  EXPECT_EQ(hostInt(control, 48), 5u);
  EXPECT_EQ(hostInt(control, 52), 6u);

  // The rights alone: one host message of 24 bytes in a 24-byte buffer.
  storeHeader(0, 0, CONTROL + 24, 20);
  ASSERT_FALSE(socketcall(SENDMSG, {100, HEADER, 0}).error);
  // No room is added behind a single message whose length is already a multiple of 8.
  EXPECT_EQ(recordedMessage.control.size(), 24u);
  EXPECT_EQ(hostWord(recordedMessage.control, 0), 24u);

  // A control length too short for a head sends no control data.
  storeHeader(0, 0, CONTROL, 3);
  ASSERT_FALSE(socketcall(SENDMSG, {100, HEADER, 0}).error);
  // Three bytes cannot hold the 12 of a head. That is no error; the message goes out without
  // control data.
  EXPECT_TRUE(recordedMessage.control.empty());
  EXPECT_EQ(recordedMessage.header.msg_controllen, 0u);
}

// TCP_INFO from a recorded host record (the emulator answers it with one integer).
long answerTcpInfo(ThreadContext*, int operation, unsigned long* block, bool, int*) {
  // Operation 15 is GETSOCKOPT. Other calls succeed without doing anything.
  if (operation != 15) return 0;
  auto* record = reinterpret_cast<unsigned char*>(block[3]);
  auto* length = reinterpret_cast<unsigned int*>(block[4]);
  // Clears as many bytes as the caller offered, so the fields that are not set below read as zero.
  std::memset(record, 0, *length);
  record[0] = 1;     // established
  // The byte holds two bit fields of 4 bits. The compilers fill them from opposite ends on the two
  // systems, so the subject has to see 0x27 for this 0x72, and 0x01 for the 0x80 in the next byte.
  record[6] = 0x72;  // send scale 7, receive scale 2 on a big-endian host
  record[7] = 0x80;  // delivery rate limited by the application
  const std::uint32_t rto = 204000, totalRetransmits = 3;
  std::memcpy(record + 8, &rto, 4);
  // The last word of the 104 bytes, which shows that the conversion runs to the end of the record.
  std::memcpy(record + 100, &totalRetransmits, 4);
  *length = 104;
  return 0;
}

TEST_F(SocketCalls, TcpInfoArrivesInTheI386Layout) {
  ScopedLink link(SyscallLinks::hostSocketcall, &answerTcpInfo);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(100, FDT_INET_TCP, "held");
  releaseStaticLock(&table()->tableLock, bench.context);
  bench.store32(LENGTH, 104);
  // Option 11 is TCP_INFO. The record has the same size on both sides, so the length stays 104
  // while its words are swapped.
  ASSERT_FALSE(socketcall(GETSOCKOPT, {100, IPPROTO_TCP, 11, BUFFER, LENGTH}).error);
  EXPECT_EQ(bench.load32(LENGTH), 104u);
  const std::vector<std::uint8_t> info = bench.loadBytes(BUFFER, 104);
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(info[6], 0x27);
  EXPECT_EQ(info[7], 0x01);
  EXPECT_EQ(bench.load32(BUFFER + 8), 204000u);
  EXPECT_EQ(bench.load32(BUFFER + 100), 3u);
}

// The peer's name (SOL_SOCKET 28) and security label (31) from recorded host answers: a
// 127.0.0.1 address, and a label followed by bytes past its end.
long answerPeerOptions(ThreadContext*, int operation, unsigned long* block, bool, int*) {
  if (operation != 15) return 0;
  auto* value = reinterpret_cast<unsigned char*>(block[3]);
  auto* length = reinterpret_cast<unsigned int*>(block[4]);
  // Option 28 gets the address; another option gets the label.
  if (block[2] == 28) {
    struct sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(7);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(value, &peer, sizeof peer);
    *length = sizeof peer;
  } else {
    // Eight bytes: five letters, a zero and two letters that do not belong to the label.
    std::memcpy(value, "label\0xy", 8);
    *length = 8;
  }
  return 0;
}

TEST_F(SocketCalls, ThePeersNameAndLabelArriveAsI386HasThem) {
  ScopedLink link(SyscallLinks::hostSocketcall, &answerPeerOptions);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(100, FDT_INET_TCP, "held");
  releaseStaticLock(&table()->tableLock, bench.context);
  bench.store32(LENGTH, 16);
  ASSERT_FALSE(socketcall(GETSOCKOPT, {100, SOL_SOCKET, 28, BUFFER, LENGTH}).error);
  EXPECT_EQ(bench.load32(LENGTH), 16u);
  EXPECT_EQ(bench.loadBytes(BUFFER, 16), inetAddress(htons(7), htonl(INADDR_LOOPBACK)));
  bench.fill(BUFFER, 16, 0xEE);
  bench.store32(LENGTH, 16);
  ASSERT_FALSE(socketcall(GETSOCKOPT, {100, SOL_SOCKET, 31, BUFFER, LENGTH}).error);
  // The label ends at its zero byte and the zero is not counted, so 8 becomes 5. The sixth byte of
  // the buffer has to stay untouched.
  EXPECT_EQ(bench.load32(LENGTH), 5u);
  EXPECT_EQ(bench.loadBytes(BUFFER, 6), (std::vector<std::uint8_t>{'l', 'a', 'b', 'e', 'l', 0xEE}));
}

// What setsockopt handed the host: the option and a copy of the value.
struct RecordedOption {
  // Level and option are stored as the host was given them, after any renumbering.
  long level = 0, option = 0;
  std::vector<std::uint8_t> value;
  // The instructions of a filter program. The option's value holds a pointer to them, so they are
  // copied separately while the call is running.
  std::vector<std::uint8_t> filter;
};
RecordedOption recordedOption;

long recordSetsockopt(ThreadContext*, int, unsigned long* block, bool, int*) {
  recordedOption.level = static_cast<long>(block[1]);
  recordedOption.option = static_cast<long>(block[2]);
  const auto* value = reinterpret_cast<const std::uint8_t*>(block[3]);
  // The block is descriptor, level, option, value, length.
  recordedOption.value.assign(value, value + block[4]);
  // Emptied first, so that instructions from an earlier call are not compared again.
  recordedOption.filter.clear();
  if (block[1] == SOL_SOCKET && block[2] == SO_ATTACH_FILTER) {
    struct sock_fprog program;
    std::memcpy(&program, value, sizeof program);
    const auto* instructions = reinterpret_cast<const std::uint8_t*>(program.filter);
    // An instruction is 8 bytes: a 16-bit code, two jump bytes and a 32-bit operand.
    recordedOption.filter.assign(instructions, instructions + 8 * program.len);
  }
  return 0;
}

TEST_F(SocketCalls, OptionValuesReachTheHostInItsForm) {
  ScopedLink link(SyscallLinks::hostSocketcall, &recordSetsockopt);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(100, FDT_INET_UDP, "held");
  releaseStaticLock(&table()->tableLock, bench.context);
  // A filter program of one instruction at VECTOR.
  bench.storeBytes(VECTOR, {0x06, 0x00, 1, 2, 0xFF, 0xFF, 0, 0});
  struct Case {
    std::uint32_t level, option;
    Bytes subject;
    // The subject's option is given as a number and the host's as a name, because the two systems
    // number some socket options differently.
    long hostOption;
    Bytes host;
  } cases[] = {
      {SOL_SOCKET, 16, {1, 0, 0, 0}, SO_PASSCRED, {0, 0, 0, 1}},
      {SOL_SOCKET, 18, {2, 0, 0, 0}, SO_RCVLOWAT, {0, 0, 0, 2}},
      {SOL_SOCKET, 20, {3, 0, 0, 0, 5, 0, 0, 0}, SO_RCVTIMEO, {0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5}},
      {SOL_SOCKET, 21, {3, 0, 0, 0, 5, 0, 0, 0}, SO_SNDTIMEO, {0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5}},
      {SOL_SOCKET, 13, {1, 0, 0, 0, 9, 0, 0, 0}, SO_LINGER, {0, 0, 0, 1, 0, 0, 0, 9}},
      {IPPROTO_IP, IP_TTL, {33}, IP_TTL, {33}},
      {IPPROTO_IP, IP_TTL, {33, 0, 0, 0}, IP_TTL, {0, 0, 0, 33}},
      {IPPROTO_IP, IP_ADD_MEMBERSHIP, {224, 0, 0, 1, 0, 0, 0, 0}, IP_ADD_MEMBERSHIP, {224, 0, 0, 1, 0, 0, 0, 0}},
      {IPPROTO_IP,
       IP_ADD_MEMBERSHIP,
       {224, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0},
       IP_ADD_MEMBERSHIP,
       {224, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.option << " length " << c.subject.size());
    // The rows show how width matters. A timeout grows from two 32-bit words to two 64-bit ones, a
    // linger value keeps its 8 bytes, and a TTL of one byte stays a byte while one of four is
    // swapped. In a membership request the two addresses are left alone, and the index behind them
    // is swapped if it is there.
    bench.storeBytes(BUFFER, c.subject);
    ASSERT_FALSE(
        socketcall(SETSOCKOPT, {100, c.level, c.option, BUFFER, static_cast<std::uint32_t>(c.subject.size())}).error);
    EXPECT_EQ(recordedOption.option, c.hostOption);
    EXPECT_EQ(recordedOption.value, c.host);
  }
  // A filter program: its instructions converted one by one.
  bench.storeBytes(BUFFER, {1, 0, 0, 0});
  // The subject's program record is 8 bytes: the count 1 padded to 4 bytes, then a 32-bit pointer.
  // The host's pointer is 64 bits wide, so the record cannot be copied as it is.
  bench.store32(BUFFER + 4, VECTOR);
  ASSERT_FALSE(socketcall(SETSOCKOPT, {100, SOL_SOCKET, 26, BUFFER, 8}).error);
  EXPECT_EQ(recordedOption.option, SO_ATTACH_FILTER);
  // The recorder followed the pointer in the host's record, so this shows both that the pointer
  // was replaced and that the instructions were converted.
  EXPECT_EQ(recordedOption.filter, (Bytes{0x00, 0x06, 1, 2, 0, 0, 0xFF, 0xFF}));
}

// The multicast group requests: a group address's bytes unchanged, the interface's index
// and a scope identifier as host integers, a socket address's family in the host's order and
// at the host's 8-byte place.
TEST_F(SocketCalls, GroupRequestsReachTheHostInItsLayout) {
  ScopedLink link(SyscallLinks::hostSocketcall, &recordSetsockopt);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(100, FDT_INET6_UDP, "held");
  releaseStaticLock(&table()->tableLock, bench.context);
  const Bytes group = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3};  // ff02::1:3
  const Bytes source = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  // Takes a list of parts, so that the expected bytes can be written field by field.
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
  };
  // Fills an address up to the 128 bytes that a group request reserves for one.
  auto padded = [](Bytes address) {
    address.resize(128, 0);
    return address;
  };
  // Socket addresses as i386 and the host hold them: IPv6 with a scope identifier, IPv4.
  const Bytes subjectGroup6 = padded(join({{10, 0, 0, 0}, {0, 0, 0, 0}, group, {5, 0, 0, 0}}));
  // In order: family and port, the flow word, the 16 address bytes and the scope identifier 5.
  // Family and scope are turned round, the address is not.
  const Bytes hostGroup6 = padded(join({{0, 10, 0, 0}, {0, 0, 0, 0}, group, {0, 0, 0, 5}}));
  const Bytes subjectSource6 = padded(join({{10, 0, 0, 0}, {0, 0, 0, 0}, source, {0, 0, 0, 0}}));
  const Bytes hostSource6 = padded(join({{0, 10, 0, 0}, {0, 0, 0, 0}, source, {0, 0, 0, 0}}));
  const Bytes subjectGroup4 = padded({2, 0, 0, 0, 224, 0, 0, 251});
  const Bytes hostGroup4 = padded({0, 2, 0, 0, 224, 0, 0, 251});
  const Bytes subjectSource4 = padded({2, 0, 0, 0, 10, 1, 2, 3});
  const Bytes hostSource4 = padded({0, 2, 0, 0, 10, 1, 2, 3});
  // The host aligns the socket address to 8 bytes, so four bytes follow the interface index there.
  // A group request is 4 + 128 = 132 bytes for the subject and 136 for the host; with a source
  // address it is 260 and 264.
  const Bytes pad = {0, 0, 0, 0};
  struct Case {
    std::uint32_t level, option;
    // The index bytes {2, 1, 0, 0} are 0x102, which the host holds as {0, 0, 1, 2}. Such a value
    // with two different bytes tells a swap of the whole word from other orders.
    Bytes subject;
    Bytes host;
  } cases[] = {
      {IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, join({group, {1, 0, 0, 0}}), join({group, {0, 0, 0, 1}})},
      {IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, join({group, {2, 1, 0, 0}}), join({group, {0, 0, 1, 2}})},
      // A longer value: the request's bytes.
      {IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, join({group, {1, 0, 0, 0}, {9, 9, 9, 9}}), join({group, {0, 0, 0, 1}})},
      {IPPROTO_IPV6, MCAST_JOIN_GROUP, join({{1, 0, 0, 0}, subjectGroup6}), join({{0, 0, 0, 1}, pad, hostGroup6})},
      {IPPROTO_IPV6, MCAST_LEAVE_GROUP, join({{1, 0, 0, 0}, subjectGroup6}), join({{0, 0, 0, 1}, pad, hostGroup6})},
      {IPPROTO_IP, MCAST_JOIN_GROUP, join({{3, 0, 0, 0}, subjectGroup4}), join({{0, 0, 0, 3}, pad, hostGroup4})},
      {IPPROTO_IPV6, MCAST_JOIN_SOURCE_GROUP, join({{1, 0, 0, 0}, subjectGroup6, subjectSource6}),
       join({{0, 0, 0, 1}, pad, hostGroup6, hostSource6})},
      {IPPROTO_IP, MCAST_BLOCK_SOURCE, join({{3, 0, 0, 0}, subjectGroup4, subjectSource4}),
       join({{0, 0, 0, 3}, pad, hostGroup4, hostSource4})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.option << " length " << c.subject.size());
    bench.storeBytes(BUFFER, c.subject);
    ASSERT_FALSE(
        socketcall(SETSOCKOPT, {100, c.level, c.option, BUFFER, static_cast<std::uint32_t>(c.subject.size())}).error);
    EXPECT_EQ(recordedOption.level, static_cast<long>(c.level));
    EXPECT_EQ(recordedOption.option, static_cast<long>(c.option));
    EXPECT_EQ(recordedOption.value, c.host);
  }
}

// ---- options ----

TEST_F(SocketCalls, OptionsAreNumberedAndConvertedAsI386HasThem) {
  const int tcp = socket(AF_INET, SOCK_STREAM);
  // SO_RCVTIMEO (20): two 32-bit words to the host's time and back.
  bench.store32(BUFFER, 3);
  bench.store32(BUFFER + 4, 500000);
  // The option is set through the subject's call and checked with a host call below, so an error
  // made alike in both directions cannot hide.
  ASSERT_FALSE(socketcall(SETSOCKOPT, {u(tcp), SOL_SOCKET, 20, BUFFER, 8}).error);
  struct timeval host = {};
  socklen_t hostLength = sizeof host;
  ASSERT_EQ(getsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &host, &hostLength), 0);
  EXPECT_EQ(host.tv_sec, 3);
  bench.fill(BUFFER, 16, 0);
  bench.store32(LENGTH, 8);
  ASSERT_FALSE(socketcall(GETSOCKOPT, {u(tcp), SOL_SOCKET, 20, BUFFER, LENGTH}).error);
  EXPECT_EQ(bench.load32(LENGTH), 8u);
  EXPECT_EQ(bench.load32(BUFFER), 3u);
  // The kernel keeps the time in ticks and may round the fraction, so the test asks for something
  // other than 0 and not for 500000.
  EXPECT_NE(bench.load32(BUFFER + 4), 0u);

  // SO_PASSCRED is 16 for the subject.
  const int unix = socket(AF_UNIX, SOCK_STREAM);
  bench.store32(BUFFER, 1);
  ASSERT_FALSE(socketcall(SETSOCKOPT, {u(unix), SOL_SOCKET, 16, BUFFER, 4}).error);
  int passcred = 0;
  socklen_t length = sizeof passcred;
  // The host's name for the option is used here, which shows that the subject's 16 was translated
  // and not passed through.
  ASSERT_EQ(getsockopt(unix, SOL_SOCKET, SO_PASSCRED, &passcred, &length), 0);
  EXPECT_EQ(passcred, 1);
  bench.store32(LENGTH, 4);
  ASSERT_FALSE(socketcall(GETSOCKOPT, {u(unix), SOL_SOCKET, 16, BUFFER, LENGTH}).error);
  EXPECT_EQ(bench.load32(BUFFER), 1u);

  // An integer option: SO_SNDBUF read back little-endian.
  bench.store32(LENGTH, 4);
  ASSERT_FALSE(socketcall(GETSOCKOPT, {u(tcp), SOL_SOCKET, SO_SNDBUF, BUFFER, LENGTH}).error);
  EXPECT_GT(bench.load32(BUFFER), 0u);
  EXPECT_LT(bench.load32(BUFFER), 0x10000000u);

  struct Case {
    // For setsockopt the last word is the length itself. For getsockopt it is the address of the
    // length word, which is why those rows pass LENGTH.
    std::uint32_t operation, level, option, value, length;
    int error;
  } cases[] = {
      {SETSOCKOPT, SOL_SOCKET, SO_SNDBUF, 0, 4, EFAULT},     {SETSOCKOPT, IPPROTO_IP, IP_TTL, 0, 4, EFAULT},
      {SETSOCKOPT, 271, 1, BUFFER, 4, ENOPROTOOPT},          {GETSOCKOPT, 271, 1, BUFFER, LENGTH, EOPNOTSUPP},
      {SETSOCKOPT, IPPROTO_TCP, 11, BUFFER, 4, ENOPROTOOPT}, {SETSOCKOPT, SOL_SOCKET, 26, BUFFER, 12, EINVAL},
  };
  for (const Case& c : cases) {
    // A getsockopt may change the length word, so it is set again for each row.
    bench.store32(LENGTH, 4);
    EXPECT_TRUE(socketcall(c.operation, {u(tcp), c.level, c.option, c.value, c.length}).failedWith(c.error))
        << c.level << " " << c.option;
  }
  bench.store32(LENGTH, 0xFFFFFFFFu);
  // A length of -1 is refused, not taken as a very large room.
  EXPECT_TRUE(socketcall(GETSOCKOPT, {u(tcp), SOL_SOCKET, SO_SNDBUF, BUFFER, LENGTH}).failedWith(EINVAL));

  // IP_TTL with one byte and with four.
  bench.storeBytes(BUFFER, {33});
  ASSERT_FALSE(socketcall(SETSOCKOPT, {u(tcp), IPPROTO_IP, IP_TTL, BUFFER, 1}).error);
  bench.store32(BUFFER, 44);
  ASSERT_FALSE(socketcall(SETSOCKOPT, {u(tcp), IPPROTO_IP, IP_TTL, BUFFER, 4}).error);
  int ttl = 0;
  length = sizeof ttl;
  ASSERT_EQ(getsockopt(tcp, IPPROTO_IP, IP_TTL, &ttl, &length), 0);
  // The one-byte form above is checked for being accepted; the value read here is that of the
  // later four-byte call.
  EXPECT_EQ(ttl, 44);
  // IP_TOS read with a length of 1: one byte.
  bench.store32(BUFFER, 0x10);
  ASSERT_FALSE(socketcall(SETSOCKOPT, {u(tcp), IPPROTO_IP, IP_TOS, BUFFER, 4}).error);
  bench.fill(BUFFER, 4, 0xEE);
  // With room for one byte the value has to be the low byte 0x10. The byte after it must keep its
  // fill.
  bench.store32(LENGTH, 1);
  ASSERT_FALSE(socketcall(GETSOCKOPT, {u(tcp), IPPROTO_IP, IP_TOS, BUFFER, LENGTH}).error);
  EXPECT_EQ(bench.load32(LENGTH), 1u);
  EXPECT_EQ(bench.loadBytes(BUFFER, 2), (Bytes{0x10, 0xEE}));
}

// ---- control messages the subject sends, and IP options ----

// The subject's control message of (level, type) with its data, padded to 4 bytes.
Bytes subjectControl(std::uint32_t level, std::uint32_t type, const Bytes& data) {
  Bytes message(12, 0);
  // The length word counts the head and the data but not the padding. With 5 bytes of data it says
  // 17, while the message takes 20.
  const std::uint32_t words[] = {static_cast<std::uint32_t>(12 + data.size()), level, type};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) message[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  message.insert(message.end(), data.begin(), data.end());
  // Rounds up to the next multiple of 4: 17 + 3 = 20, and the mask leaves 20.
  message.resize((message.size() + 3) & ~std::size_t{3}, 0);
  return message;
}

TEST_F(SocketCalls, SentControlMessagesTakeTheHostsForm) {
  ScopedLink link(SyscallLinks::hostSocketcall, &recordSendmsg);
  holdSocket(FDT_INET_UDP);
  struct Case {
    const char* what;
    std::uint32_t level, type;
    Bytes data;
    // The length the host's message must state: a 16-byte head and the converted data. The
    // timestamp grows from 12 + 8 to 16 + 16, while the 12 bytes of packet information give 28.
    std::uint64_t hostLength;
    Bytes hostData;
  } cases[] = {
      // Seconds -2 and 5 microseconds, each sign-extended to 64 bits.
      {"SCM_TIMESTAMP", SOL_SOCKET, SCM_TIMESTAMP, {0xFE, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0}, 32,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 5}},
      {"IP_PKTINFO", IPPROTO_IP, IP_PKTINFO, {3, 0, 0, 0, 127, 0, 0, 1, 127, 0, 0, 2}, 28,
       {0, 0, 0, 3, 127, 0, 0, 1, 127, 0, 0, 2}},
      {"IP_TTL", IPPROTO_IP, IP_TTL, {64, 0, 0, 0}, 20, {0, 0, 0, 64}},
      {"IP_RETOPTS", IPPROTO_IP, IP_RETOPTS, {7, 3, 4, 1}, 20, {7, 3, 4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes control = subjectControl(c.level, c.type, c.data);
    bench.storeBytes(CONTROL, control);
    storeHeader(0, 0, CONTROL, static_cast<std::uint32_t>(control.size()));
    ASSERT_FALSE(socketcall(SENDMSG, {100, HEADER, 0}).error);
    const Bytes& host = recordedMessage.control;
    // The buffer is the length rounded up to 8: 28 gives 32 and 20 gives 24.
    ASSERT_EQ(host.size(), (c.hostLength + 7) & ~std::uint64_t{7});
    EXPECT_EQ(hostWord(host, 0), c.hostLength);
    EXPECT_EQ(hostInt(host, 8), c.level);
    EXPECT_EQ(hostInt(host, 12), c.type);
    EXPECT_EQ(Bytes(host.begin() + 16, host.begin() + 16 + c.hostData.size()), c.hostData);
  }
}

TEST_F(SocketCalls, IpOptionsPassAsTheyAreAndUnknownOnesAreLogged) {
  holdSocket(FDT_INET_UDP);
  struct Case {
    Bytes options;
    // Texts that must appear in the log, and texts that must not. The second list is what shows
    // that the walk stopped or that an option was known.
    std::vector<std::string> logged, unlogged;
  } cases[] = {
      // Record route, timestamp, the source routes and router alert, no operation, end.
      {{7, 3, 4, 68, 4, 1, 2, 131, 3, 0, 137, 3, 0, 148, 4, 0, 0, 1, 0}, {}, {"Unknown case"}},
      {{0x99, 3, 1, 1, 0}, {"Unknown case '0x99' - assuming simple byte copy"}, {}},
      // A length byte of 0 ends the walk: what follows is copied unread.
      {{0x82, 0, 0x99, 2}, {"Unknown case '0x82'"}, {"0x99"}},
      {{7, 3, 4, 0x99}, {"Unknown case '0x99'"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "options of " << c.options.size() << " bytes starting " << int{c.options[0]});
    const std::uint32_t length = static_cast<std::uint32_t>(c.options.size());
    // The same bytes go out twice, once as a socket option and once as a control message. Both
    // paths have to copy them unchanged and report alike.
    std::string logs[2];
    {
      // Each half replaces the same link with its own recorder, so each has its own block.
      ScopedLink link(SyscallLinks::hostSocketcall, &recordSetsockopt);
      bench.storeBytes(BUFFER + 0x20, c.options);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(socketcall(SETSOCKOPT, {100, IPPROTO_IP, IP_OPTIONS, BUFFER + 0x20, length}).error);
      logs[0] = testing::internal::GetCapturedStderr();
      EXPECT_EQ(recordedOption.option, IP_OPTIONS);
      // An unknown option is reported, but the bytes still go out as they came.
      EXPECT_EQ(recordedOption.value, c.options);
    }
    {
      ScopedLink link(SyscallLinks::hostSocketcall, &recordSendmsg);
      const Bytes control = subjectControl(IPPROTO_IP, IP_RETOPTS, c.options);
      bench.storeBytes(CONTROL, control);
      // The control length leaves out the padding that subjectControl added, so the data length
      // can be any number of bytes.
      storeHeader(0, 0, CONTROL, 12 + length);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(socketcall(SENDMSG, {100, HEADER, 0}).error);
      logs[1] = testing::internal::GetCapturedStderr();
      EXPECT_EQ(hostWord(recordedMessage.control, 0), 16u + length);
      EXPECT_EQ(Bytes(recordedMessage.control.begin() + 16, recordedMessage.control.begin() + 16 + length), c.options);
    }
    for (const std::string& log : logs) {
      for (const std::string& text : c.logged) EXPECT_NE(log.find(text), std::string::npos) << log;
      for (const std::string& text : c.unlogged) EXPECT_EQ(log.find(text), std::string::npos) << log;
    }
  }
}

// ---- control messages the kernel delivers ----

// The host's control bytes a recorded recvmsg answers with, and the flags it saw.
struct RecordedReceive {
  // Set by a test before the receive, in the host's layout.
  Bytes control;
  unsigned long flags = 0;
};
RecordedReceive recordedReceive;

// A host control message of (level, type) with its data, padded to 8 bytes.
Bytes hostControl(int level, int type, const Bytes& data) {
  Bytes message(16, 0);
  // The head is 16 bytes here, 8 of length and 4 each of level and type. As on the subject's side
  // the length leaves the padding out.
  const std::uint64_t length = 16 + data.size();
  std::memcpy(&message[0], &length, 8);
  std::memcpy(&message[8], &level, 4);
  std::memcpy(&message[12], &type, 4);
  message.insert(message.end(), data.begin(), data.end());
  // Rounds up to a multiple of 8, so that a second message can be joined on directly.
  message.resize((message.size() + 7) & ~std::size_t{7}, 0);
  return message;
}

long answerRecvmsg(ThreadContext*, int operation, unsigned long* block, bool, int*) {
  // Operation 17 is RECVMSG.
  if (operation != 17) return 0;
  recordedReceive.flags = block[2];
  auto* header = reinterpret_cast<struct msghdr*>(block[1]);
  const Bytes& control = recordedReceive.control;
  // The subject's message is shorter than the host's, so the code must offer the host more room
  // than the subject gave. If it did not, this answer would make the call fail.
  if (control.size() > header->msg_controllen) return -1;
  std::memcpy(header->msg_control, control.data(), control.size());
  header->msg_controllen = control.size();
  header->msg_flags = 0;
  header->msg_namelen = 0;
  // The one byte of data, through the host vector.
  static_cast<char*>(header->msg_iov[0].iov_base)[0] = 'e';
  return 1;
}

TEST_F(SocketCalls, DeliveredControlMessagesTakeTheSubjectsForm) {
  ScopedLink link(SyscallLinks::hostSocketcall, &answerRecvmsg);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(100, FDT_INET_UDP, "held");
  table()->installEntry(101, FDT_INET6_UDP, "held");
  releaseStaticLock(&table()->tableLock, bench.context);
  // An extended error: errno 111, origin 2 (ICMP), type 3, code 3, information 0x01020304,
  // data 5, in the host's order.
  const Bytes hostError = {0, 0, 0, 111, 2, 3, 3, 0, 1, 2, 3, 4, 0, 0, 0, 5};
  const Bytes subjectError = {111, 0, 0, 0, 2, 3, 3, 0, 4, 3, 2, 1, 5, 0, 0, 0};
  // An IPv6 address of 28 bytes: family and port, a flow word of 0, the address ::1 and the scope
  // identifier 2, which is the part that has to be turned round.
  const Bytes inet6Peer = Bytes{0, 10, 0x12, 0x34, 0, 0, 0, 0} + Bytes(15, 0) + Bytes{1, 0, 0, 0, 2};
  struct Case {
    const char* what;
    // 100 is entered as an IPv4 socket and 101 as an IPv6 one, without host sockets behind them.
    int fd;
    int level, type;
    Bytes hostData;
    Bytes subjectData;
  } cases[] = {
      // An error from the queue, its offender 127.0.0.1 port 0x1234: 48 host bytes, 44 for
      // the subject (the growth is the head's 4).
      {"IP_RECVERR", 100, IPPROTO_IP, IP_RECVERR, hostError + Bytes{0, 2, 0x12, 0x34, 127, 0, 0, 1} + Bytes(8, 0),
       subjectError + Bytes{2, 0, 0x12, 0x34, 127, 0, 0, 1} + Bytes(8, 0)},
      {"IPV6_RECVERR", 101, IPPROTO_IPV6, IPV6_RECVERR, hostError + inet6Peer,
       subjectError + Bytes{10, 0, 0x12, 0x34, 0, 0, 0, 0} + Bytes(15, 0) + Bytes{1, 2, 0, 0, 0}},
      {"IP_PKTINFO", 100, IPPROTO_IP, IP_PKTINFO, {0, 0, 0, 3, 127, 0, 0, 1, 127, 0, 0, 2},
       {3, 0, 0, 0, 127, 0, 0, 1, 127, 0, 0, 2}},
      {"IP_TTL", 100, IPPROTO_IP, IP_TTL, {0, 0, 0, 64}, {64, 0, 0, 0}},
      {"IP_OPTIONS", 100, IPPROTO_IP, IP_OPTIONS, {148, 4, 0, 0}, {148, 4, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recordedReceive.control = hostControl(c.level, c.type, c.hostData);
    // A head of 12 and the subject's data. For IP_RECVERR this is 12 + 16 + 16 = 44, against 48 on
    // the host.
    const std::uint32_t whole = static_cast<std::uint32_t>(12 + c.subjectData.size());
    // Filled anew for each row, so bytes that are not written cannot be taken for those of the row
    // before.
    bench.fill(CONTROL, 0x80, 0xEE);
    bench.store32(VECTOR, BUFFER);
    bench.store32(VECTOR + 4, 1);
    // Room for the subject's message exactly.
    storeHeader(0, 0, CONTROL, whole);
    ASSERT_EQ(socketcall(RECVMSG, {u(c.fd), HEADER, MSG_ERRQUEUE}).eax, 1u);
    EXPECT_EQ(recordedReceive.flags, static_cast<unsigned long>(MSG_ERRQUEUE));
    EXPECT_EQ(bench.load32(HEADER + 20), whole);
    // The room is exact, so a truncation flag would mean that the code had measured the message by
    // the host's size.
    EXPECT_EQ(bench.load32(HEADER + 24) & MSG_CTRUNC, 0u);
    EXPECT_EQ(bench.load32(CONTROL), whole);
    EXPECT_EQ(bench.load32(CONTROL + 4), static_cast<std::uint32_t>(c.level));
    EXPECT_EQ(bench.load32(CONTROL + 8), static_cast<std::uint32_t>(c.type));
    EXPECT_EQ(bench.loadBytes(CONTROL + 12, static_cast<std::uint32_t>(c.subjectData.size())), c.subjectData);
  }
  // A message this system does not know is left out, with its report and MSG_CTRUNC; the
  // one after it arrives.
  recordedReceive.control = hostControl(99, 7, {1, 2, 3, 4}) + hostControl(IPPROTO_IP, IP_TTL, {0, 0, 0, 64});
  bench.fill(CONTROL, 0x80, 0xEE);
  storeHeader(0, 0, CONTROL, 0x40);
  testing::internal::CaptureStderr();
  ASSERT_EQ(socketcall(RECVMSG, {100, HEADER, 0}).eax, 1u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Don't know how to deal with cmsg_level 99, cmsg_type 7"),
            std::string::npos);
  EXPECT_EQ(bench.load32(HEADER + 24) & MSG_CTRUNC, static_cast<std::uint32_t>(MSG_CTRUNC));
  // The unknown message takes no space. The control length covers the 12 + 4 bytes of the one that
  // was converted, and that one stands at the start.
  EXPECT_EQ(bench.load32(HEADER + 20), 16u);
  EXPECT_EQ(bench.load32(CONTROL + 8), static_cast<std::uint32_t>(IP_TTL));
  EXPECT_EQ(bench.load32(CONTROL + 12), 64u);
}

// ---- the netlink frame, for a netlink socket the process inherited ----

TEST(NetlinkFrame, KindsComeFromTheProtocolAlone) {
  // The third row has the domain and type of a TCP socket and still gives the route kind.
  // Protocols 6 and 17 have no kind here.
  struct Case {
    int domain, type, protocol;
    std::int32_t kind;
  } cases[] = {
      {16, 3, 16, FDT_NETLINK_GENERIC}, {16, 2, 0, FDT_NETLINK_ROUTE}, {2, 1, 0, FDT_NETLINK_ROUTE},
      {16, 3, 9, FDT_NETLINK_AUDIT},     {16, 3, 6, FDT_INVALID},       {16, 3, 17, FDT_INVALID},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NetlinkPacketHandler::classifySocketDescriptor(c.domain, c.type, c.protocol), c.kind) << c.protocol;
  // The general classifier, which looks at the domain as well, has to come to the same answer for
  // a netlink socket.
  EXPECT_EQ(SocketFileDescriptor::getSocketDescriptorType(AF_NETLINK, SOCK_DGRAM, 0), FDT_NETLINK_ROUTE);
}

// Counts the host calls that reach the replaced link; the test that uses it sets it to 0 first.
int hostNetlinkCalls = 0;

// A netlink header in the subject's order: length, type, flags, sequence, port.
Bytes subjectNetlinkHeader(std::uint32_t length, std::uint16_t type, std::uint16_t flags, std::uint32_t sequence) {
  // 16 bytes, of which the last four, the port, stay 0.
  Bytes bytes(16, 0);
  for (int b = 0; b < 4; ++b) bytes[b] = static_cast<std::uint8_t>(length >> (8 * b));
  bytes[4] = static_cast<std::uint8_t>(type), bytes[5] = static_cast<std::uint8_t>(type >> 8);
  bytes[6] = static_cast<std::uint8_t>(flags), bytes[7] = static_cast<std::uint8_t>(flags >> 8);
  for (int b = 0; b < 4; ++b) bytes[8 + b] = static_cast<std::uint8_t>(sequence >> (8 * b));
  return bytes;
}

// The same in the host's order.
Bytes hostNetlinkHeader(std::uint32_t length, std::uint16_t type, std::uint16_t flags, std::uint32_t sequence) {
  Bytes bytes(16, 0);
  // The integers are copied as they lie in the test's own memory, which is the host's order by
  // definition.
  std::memcpy(&bytes[0], &length, 4);
  std::memcpy(&bytes[4], &type, 2);
  std::memcpy(&bytes[6], &flags, 2);
  std::memcpy(&bytes[8], &sequence, 4);
  return bytes;
}

TEST_F(SocketCalls, AnInheritedNetlinkSocketsFramesAreConverted) {
  int ends[2];
  // A pair of datagram sockets keeps message boundaries as netlink does. One end is entered in the
  // table as a route socket, and the test plays the kernel at the other, so it sees the host's
  // bytes and can send its own.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(ends[0], FDT_NETLINK_ROUTE, "socket:[1]");
  releaseStaticLock(&table()->tableLock, bench.context);
  // send: the first message's header reaches the host in its order, the payload as it is.
  const Bytes request = subjectNetlinkHeader(20, 18, 0x301, 7) + Bytes{1, 2, 3, 4};
  // 16 bytes of header and 4 of payload. The payload has to arrive as written, so just the header
  // differs between the two forms.
  const Bytes sentHost = hostNetlinkHeader(20, 18, 0x301, 7) + Bytes{1, 2, 3, 4};
  bench.storeBytes(BUFFER, request);
  testing::internal::CaptureStderr();
  ASSERT_EQ(socketcall(SEND, {u(ends[0]), BUFFER, 20, 0}).eax, 20u);
  Bytes arrived(64, 0);
  ASSERT_EQ(::recv(ends[1], arrived.data(), arrived.size(), 0), 20);
  EXPECT_EQ(Bytes(arrived.begin(), arrived.begin() + 20), sentHost);
  // sendmsg with the message over three vectors: converted as the joined bytes.
  bench.store32(VECTOR, BUFFER);
  // The pieces are 6, 10 and 4 bytes, so the first cut falls inside the header, between type and
  // flags. A conversion done piece by piece would go wrong there.
  bench.store32(VECTOR + 4, 6);
  bench.store32(VECTOR + 8, BUFFER + 6);
  bench.store32(VECTOR + 12, 10);
  bench.store32(VECTOR + 16, BUFFER + 16);
  bench.store32(VECTOR + 20, 4);
  storeHeader(0, 0, 0, 0);
  // Stored after storeHeader, which sets the vector count to 1.
  bench.store32(HEADER + 12, 3);
  ASSERT_EQ(socketcall(SENDMSG, {u(ends[0]), HEADER, 0}).eax, 20u);
  ASSERT_EQ(::recv(ends[1], arrived.data(), arrived.size(), 0), 20);
  EXPECT_EQ(Bytes(arrived.begin(), arrived.begin() + 20), sentHost);
  // Ends the capture begun before the send; the text itself is not looked at.
  testing::internal::GetCapturedStderr();

  // Delivered: an acknowledgement (error 0 and the request's header) and the end of a dump
  // reach the subject in its order; a message claiming more than arrived stays as it came.
  std::int32_t zero = 0, done = 5;
  // 16 bytes of header, the 4-byte error and the 16-byte header of the request make the 36 in the
  // length. The inner header has to be converted too.
  Bytes acknowledgement = hostNetlinkHeader(36, 2, 0, 7) + Bytes(4, 0) + hostNetlinkHeader(20, 18, 0x301, 7);
  std::memcpy(&acknowledgement[16], &zero, 4);
  Bytes end = hostNetlinkHeader(20, 3, 2, 7) + Bytes(4, 0);
  // The value 5 lies in the host's order here and must reach the subject as {5, 0, 0, 0}.
  std::memcpy(&end[16], &done, 4);
  // The length says 400 while 16 bytes are there, so a walk that trusted it would leave the
  // buffer.
  const Bytes truncated = hostNetlinkHeader(400, 16, 0, 8);
  const Bytes delivered = acknowledgement + end + truncated;
  // The cut message's header is converted, so the subject reads the length in its order.
  const Bytes expected = subjectNetlinkHeader(36, 2, 0, 7) + Bytes{0, 0, 0, 0} + subjectNetlinkHeader(20, 18, 0x301, 7) +
                         subjectNetlinkHeader(20, 3, 2, 7) + Bytes{5, 0, 0, 0} + subjectNetlinkHeader(400, 16, 0, 8);
  for (bool message : {false, true}) {
    SCOPED_TRACE(message ? "recvmsg" : "recv");
    ASSERT_EQ(::send(ends[1], delivered.data(), delivered.size(), 0), static_cast<ssize_t>(delivered.size()));
    bench.fill(BUFFER, 0x100, 0xEE);
    // 36 + 20 + 16 = 72 bytes.
    const std::uint32_t size = static_cast<std::uint32_t>(delivered.size());
    if (message) {
      // Two vectors of 20 bytes and the rest: the converted bytes spread over both.
      bench.store32(VECTOR, BUFFER);
      // The first vector ends after the error word of the acknowledgement, so the inner header
      // starts in the second one, which lies elsewhere in memory.
      bench.store32(VECTOR + 4, 20);
      bench.store32(VECTOR + 8, BUFFER + 0x40);
      bench.store32(VECTOR + 12, 0x100);
      storeHeader(0, 0, 0, 0);
      bench.store32(HEADER + 12, 2);
      ASSERT_EQ(socketcall(RECVMSG, {u(ends[0]), HEADER, 0}).eax, size);
      EXPECT_EQ(bench.loadBytes(BUFFER, 20), Bytes(expected.begin(), expected.begin() + 20));
      EXPECT_EQ(bench.loadBytes(BUFFER + 0x40, size - 20), Bytes(expected.begin() + 20, expected.end()));
    } else {
      ASSERT_EQ(socketcall(RECV, {u(ends[0]), BUFFER, 0x100, 0}).eax, size);
      EXPECT_EQ(bench.loadBytes(BUFFER, size), expected);
    }
  }
  close(ends[1]);
}

long countNetlinkCalls(ThreadContext*, int, unsigned long*, bool, int*) {
  // Answers 0 like a call that succeeded, so a message that got through would show in the answer
  // as well as in the count.
  ++hostNetlinkCalls;
  return 0;
}

// A message the system cannot convert is refused before the host sees it, by every call
// that sends.
TEST_F(SocketCalls, UnconvertibleNetlinkMessagesMakeNoHostCall) {
  ScopedLink link(SyscallLinks::hostSocketcall, &countNetlinkCalls);
  hostNetlinkCalls = 0;
  const struct {
    // Three kinds without a conversion and a route socket with a message type that has none. The
    // messages themselves are well formed.
    std::int32_t kind;
    Bytes message;
  } cases[] = {
      {FDT_NETLINK_USERSOCK, subjectNetlinkHeader(20, 16, 1, 1) + Bytes{0, 0, 0, 0}},
      {FDT_NETLINK_SELINUX, subjectNetlinkHeader(20, 16, 1, 1) + Bytes{0, 0, 0, 0}},
      {FDT_NETLINK_ISCSI, subjectNetlinkHeader(20, 16, 1, 1) + Bytes{0, 0, 0, 0}},
      {FDT_NETLINK_ROUTE, subjectNetlinkHeader(32, 17, 1, 1) + Bytes(16, 0)},  // a link removal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
    acquireStaticLock(&table()->tableLock, bench.context);
    // A new pair is entered for each kind, because the kind is what the table holds for the
    // number.
    table()->installEntry(ends[0], c.kind, "socket:[1]");
    releaseStaticLock(&table()->tableLock, bench.context);
    const std::uint32_t fd = u(ends[0]);
    bench.storeBytes(BUFFER, c.message);
    const std::uint32_t length = static_cast<std::uint32_t>(c.message.size());
    bench.store32(VECTOR, BUFFER);
    bench.store32(VECTOR + 4, length);
    storeHeader(0, 0, 0, 0);
    testing::internal::CaptureStderr();
    // Five ways to send the same bytes, which have to give the same answer.
    EXPECT_TRUE(socketcall(SEND, {fd, BUFFER, length, 0}).failedWith(EOPNOTSUPP));
    EXPECT_TRUE(socketcall(SENDTO, {fd, BUFFER, length, 0, 0, 0}).failedWith(EOPNOTSUPP));
    EXPECT_TRUE(socketcall(SENDMSG, {fd, HEADER, 0}).failedWith(EOPNOTSUPP));
    EXPECT_TRUE(bench.call(i386call::WRITE, {fd, BUFFER, length}).failedWith(EOPNOTSUPP));
    EXPECT_TRUE(bench.call(i386call::WRITEV, {fd, VECTOR, 1}).failedWith(EOPNOTSUPP));
    char nothing[64];
    // A write as a file may reach the host without passing the replaced link, so the other end is
    // looked at too. Nothing may have arrived there.
    EXPECT_EQ(::recv(ends[1], nothing, sizeof nothing, MSG_DONTWAIT), -1);
    close(ends[1]);
    const std::string log = testing::internal::GetCapturedStderr();
    // For the route socket the report names the message type and size, for the others the kind of
    // the descriptor.
    const std::string text = c.kind == FDT_NETLINK_ROUTE
                                 ? "Unhandled RTNetlinkSocketDescriptor type (17), size = 32."
                                 : "Unhandled descriptor type (" + std::to_string(c.kind) + ").";
    // Once per kind and type in a process.
    const std::size_t first = log.find(text);
    // The capture covers all five calls, so a second match would mean that the report was
    // repeated. The text must not have been logged earlier in the same process, or the first
    // search finds nothing.
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(text, first + 1), std::string::npos) << log;
  }
  EXPECT_EQ(hostNetlinkCalls, 0);
}

// read, write, readv and writev on a netlink socket convert as recv and send do; the
// vectors of readv and recvmsg take the bytes one buffer would.
TEST_F(SocketCalls, NetlinkSocketsReadAndWrittenAsFilesAreConverted) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(ends[0], FDT_NETLINK_ROUTE, "socket:[1]");
  releaseStaticLock(&table()->tableLock, bench.context);
  const std::uint32_t fd = u(ends[0]);
  // A link dump request, written and written over three vectors.
  const Bytes request = subjectNetlinkHeader(17, 18, 0x301, 9) + Bytes{17, 0, 0, 0};
  // The length of 17 covers the header and one payload byte, while 20 bytes are sent. The three
  // bytes of padding have to travel along although the length does not count them.
  const Bytes hostRequest = hostNetlinkHeader(17, 18, 0x301, 9) + Bytes{17, 0, 0, 0};
  bench.storeBytes(BUFFER, request);
  Bytes arrived(64, 0);
  ASSERT_EQ(bench.call(i386call::WRITE, {fd, BUFFER, 20}).eax, 20u);
  ASSERT_EQ(::recv(ends[1], arrived.data(), arrived.size(), 0), 20);
  EXPECT_EQ(Bytes(arrived.begin(), arrived.begin() + 20), hostRequest);
  // Cuts at 3 and 13, both inside the 16-byte header; the first divides the length field.
  const std::uint32_t pieces[][2] = {{BUFFER, 3}, {BUFFER + 3, 10}, {BUFFER + 13, 7}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    bench.store32(VECTOR + 8 * i, pieces[i][0]);
    bench.store32(VECTOR + 8 * i + 4, pieces[i][1]);
  }
  ASSERT_EQ(bench.call(i386call::WRITEV, {fd, VECTOR, 3}).eax, 20u);
  ASSERT_EQ(::recv(ends[1], arrived.data(), arrived.size(), 0), 20);
  EXPECT_EQ(Bytes(arrived.begin(), arrived.begin() + 20), hostRequest);

  // Two messages delivered: an end of dump and an acknowledgement.
  std::int32_t status = 0x01020304;
  Bytes end = hostNetlinkHeader(20, 3, 2, 9) + Bytes(4, 0);
  // The four bytes of the status all differ, so the expected {4, 3, 2, 1} proves a swap of the
  // whole word.
  std::memcpy(&end[16], &status, 4);
  const Bytes acknowledgement = hostNetlinkHeader(36, 2, 0, 9) + Bytes(4, 0) + hostNetlinkHeader(17, 18, 0x301, 9);
  const Bytes delivered = end + acknowledgement;
  const Bytes expected = subjectNetlinkHeader(20, 3, 2, 9) + Bytes{4, 3, 2, 1} + subjectNetlinkHeader(36, 2, 0, 9) +
                         Bytes(4, 0) + subjectNetlinkHeader(17, 18, 0x301, 9);
  // 20 bytes for the end of the dump and 36 for the acknowledgement, 56 in all.
  const std::uint32_t size = static_cast<std::uint32_t>(delivered.size());
  ASSERT_EQ(::send(ends[1], delivered.data(), delivered.size(), 0), static_cast<ssize_t>(size));
  ASSERT_EQ(bench.call(i386call::READ, {fd, BUFFER, 0x100}).eax, size);
  EXPECT_EQ(bench.loadBytes(BUFFER, size), expected);
  // readv over 1, 15, 17 and the rest, and recvmsg over 100 and 4000: the same bytes.
  for (const std::vector<std::uint32_t>& lengths :
       {std::vector<std::uint32_t>{1, 15, 17, 0x400}, std::vector<std::uint32_t>{100, 4000}}) {
    // The list of two lengths is the one for recvmsg, and the list of four goes to readv.
    const bool message = lengths.size() == 2;
    SCOPED_TRACE(message ? "recvmsg" : "readv");
    ASSERT_EQ(::send(ends[1], delivered.data(), delivered.size(), 0), static_cast<ssize_t>(size));
    // This fill runs over HEADER and VECTOR, which lie 0x500 and more bytes after BUFFER. The
    // vectors and the header therefore have to be stored after it.
    bench.fill(BUFFER, 0x1000, 0xEE);
    std::uint32_t at = BUFFER;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      // The buffers follow each other without a gap, so the result can be compared as one piece.
      // The first list cuts the 56 bytes at 1, 16 and 33.
      bench.store32(VECTOR + 8 * i, at);
      bench.store32(VECTOR + 8 * i + 4, lengths[i]);
      at += lengths[i];
    }
    const std::uint32_t count = static_cast<std::uint32_t>(lengths.size());
    if (message) {
      storeHeader(0, 0, 0, 0);
      bench.store32(HEADER + 12, count);
      ASSERT_EQ(socketcall(RECVMSG, {fd, HEADER, 0}).eax, size);
    } else {
      ASSERT_EQ(bench.call(i386call::READV, {fd, VECTOR, count}).eax, size);
    }
    EXPECT_EQ(bench.loadBytes(BUFFER, size), expected);
  }
  // Cut by a 10-byte buffer: nothing converted, nothing written past it; a peek into no
  // buffer tells the length alone.
  ASSERT_EQ(::send(ends[1], delivered.data(), delivered.size(), 0), static_cast<ssize_t>(size));
  // MSG_PEEK leaves the message in the queue for the receive below, and MSG_TRUNC makes the answer
  // its full length of 56 although there is no room.
  EXPECT_EQ(socketcall(RECV, {fd, BUFFER, 0, MSG_PEEK | MSG_TRUNC}).eax, size);
  bench.fill(BUFFER, 0x100, 0xEE);
  // Ten bytes do not hold a whole header, so there is no complete message to convert.
  EXPECT_EQ(socketcall(RECV, {fd, BUFFER, 10, MSG_TRUNC}).eax, size);
  // The ten bytes are in the host's order as they were sent, and the eleventh keeps its fill.
  EXPECT_EQ(bench.loadBytes(BUFFER, 11), Bytes(delivered.begin(), delivered.begin() + 10) + Bytes{0xEE});
  close(ends[1]);
}

}  // namespace
