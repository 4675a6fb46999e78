// quotactl and nfsservctl through the recorder: each quota command's checks and records,
// the paths jailed into the world, Q_SYNC over every file system, commands outside the
// tables logged and refused, and the NFS server's file-system lookup with its answer.
#include <linux/dqblk_xfs.h>
#include <sys/quota.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "SubjectCallTest.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-linux26-Tppc64/HostNfsServerRecords.h"

namespace {

// Makes i386 quotactl and nfsservctl calls against subject memory laid out by the fixture, with a
// HostCallRecorder answering in place of the host. A test stores paths and records at fixed
// subject addresses, makes the call through the bench, then compares what the recorder saw with
// what came back in subject memory. Recorders overlap within a test: the newest one takes the
// calls made after it, so its first entry is the call under test. Results are compared at byte
// offsets because the i386 records differ from the host's in size and alignment.
constexpr std::uint32_t PAGE = 0x10000;
// Nothing is mapped from here up to READ_ONLY, so a record that starts just below this address
// runs into a hole.
constexpr std::uint32_t PAGE_END = PAGE + 0x1000;
constexpr std::uint32_t READ_ONLY = 0x20000;
constexpr std::uint32_t UNMAPPED = 0x30000;
constexpr std::uint32_t LONG_AREA = 0x40000;  // two pages

constexpr std::uint32_t SPECIAL = PAGE;
constexpr std::uint32_t QUOTA_FILE = PAGE + 0x80;
constexpr std::uint32_t ADDR = PAGE + 0x100;
// Ends at PAGE + 0x61C, well short of ANSWER, so filling the argument never touches the answer's
// sentinel bytes.
constexpr std::uint32_t ARGUMENT = PAGE + 0x200;  // 1052 bytes
constexpr std::uint32_t ANSWER = PAGE + 0xE00;

// The command sits above the low byte, which holds the quota type: 0x800007 with type 1 gives
// 0x80000701.
std::uint32_t quotaCommand(std::uint32_t command, std::uint32_t type = 0) { return command << 8 | type; }

// Paths are compared by inode, not by text, so a test does not depend on how the jailed path is
// spelled. The inode helpers answer 0 for a path that cannot be looked up, so the files a test
// compares must exist first.
class QuotaAndNfs : public PathCallFixture {
 protected:
  void SetUp() override {
    PathCallFixture::SetUp();
    bench.mapSubject(PAGE, 0x1000, true, true);
    bench.mapSubject(READ_ONLY, 0x1000, true, false);
    bench.mapSubject(LONG_AREA, 0x2000, true, true);
    // The 0xEE filler makes stray writes visible: a byte past the end of an answer must still read
    // 0xEE afterwards.
    Bench::fill(PAGE, 0x1000, 0xEE);
    makeDirectory("dev");
    makeFile("dev/x");
    makeFile("work/aquota.user");
    makeDirectory("export");
    storePath(SPECIAL, "/dev/x");
    storePath(QUOTA_FILE, "aquota.user");
  }
  static void storePath(std::uint32_t at, const std::string& path) {
    Bench::storeBytes(at, std::vector<std::uint8_t>(path.begin(), path.end() + 1));
  }
  // The inode a path handed to the host names (0 for none).
  static ino_t inodeOf(long path) {
    struct stat status;
    return path != 0 && stat(reinterpret_cast<const char*>(path), &status) == 0 ? status.st_ino : 0;
  }
  ino_t worldInode(const std::string& relative) {
    struct stat status;
    return stat((root + "/" + relative).c_str(), &status) == 0 ? status.st_ino : 0;
  }
  Outcome quotactl(std::uint32_t cmd, std::uint32_t special, std::uint32_t id, std::uint32_t addr) {
    return bench.call(i386call::QUOTACTL, {cmd, special, id, addr});
  }
  Outcome nfsservctl(std::uint32_t cmd, std::uint32_t argp, std::uint32_t resp) {
    return bench.call(i386call::NFSSERVCTL, {cmd, argp, resp});
  }
  // A well-formed lookup of /export for 10.0.0.1 port 2049.
  void lookupArgument(std::uint32_t version = 0x0201, std::uint16_t family = 2) {
    // Subject layout: version at 0, a 16-byte socket address at 4, the path's 1025 bytes at 20,
    // three bytes of padding, and the maximum length at 1048, which makes 1052 bytes.
    Bench::fill(ARGUMENT, 1052, 0);
    Bench::store32(ARGUMENT, version);
    // The family is stored low byte first, as i386 has it, but the port is in network order: 0x08,
    // 0x01 is 0x0801, or 2049.
    Bench::storeBytes(ARGUMENT + 4, {static_cast<std::uint8_t>(family), static_cast<std::uint8_t>(family >> 8),
                                     0x08, 0x01, 10, 0, 0, 1});
    storePath(ARGUMENT + 20, "/export");
    Bench::store32(ARGUMENT + 1048, 64);
  }
};

TEST_F(QuotaAndNfs, QuotaCommandsConvertTheirRecordsAndJailTheirPaths) {
  // Q_GETQUOTA: a block limit over 32 bits, and the valid mask at 64; nothing at 68.
  ino_t device = 0;
  HostCallRecorder getQuota([&](const HostCall& call, int*) {
    // Looked up inside the callback, while the call that passed the path is still under way.
    device = inodeOf(call.arguments[1]);
    struct dqblk answer;
    // The host's dqblk has four bytes of tail padding after dqb_valid, 72 bytes against the
    // subject's 68. Filling it with 0x5A would expose a conversion that copied the host record
    // whole.
    std::memset(&answer, 0x5A, sizeof answer);
    answer.dqb_bhardlimit = 0x123456789ULL;
    answer.dqb_valid = 0x3F;
    std::memcpy(reinterpret_cast<void*>(call.arguments[3]), &answer, sizeof answer);
    return 0L;
  });
  ASSERT_FALSE(quotactl(quotaCommand(0x800007, 1), SPECIAL, 1000, ADDR).error);
  HostCall call = getQuota.calls()[0];
  EXPECT_EQ(call.number, SYS_quotactl);
  EXPECT_EQ(static_cast<std::uint32_t>(call.arguments[0]), quotaCommand(0x800007, 1));
  EXPECT_EQ(call.arguments[2], 1000);
  EXPECT_EQ(device, worldInode("dev/x"));
  // The limit 0x123456789 needs a fifth byte, so a conversion cut to 32 bits would lose the 1.
  EXPECT_EQ(Bench::loadBytes(ADDR, 8), (std::vector<std::uint8_t>{0x89, 0x67, 0x45, 0x23, 1, 0, 0, 0}));
  EXPECT_EQ(Bench::load32(ADDR + 64), 0x3Fu);
  EXPECT_EQ(Bench::loadBytes(ADDR + 68, 8), std::vector<std::uint8_t>(8, 0xEE));

  // Q_XGETQSTAT: the group quota's inode at 28, where the host has it at 32.
  HostCallRecorder state([](const HostCall& call, int*) {
    struct fs_quota_stat answer;
    std::memset(&answer, 0, sizeof answer);
    // i386 aligns 64-bit fields to 4 bytes, so the user quota entry before this one takes 20 bytes
    // from offset 8 and ends at 28. The host pads that entry to 24 and ends it at 32.
    answer.qs_gquota.qfs_ino = 0x1122334455667788ULL;
    answer.qs_iwarnlimit = 0x0506;
    std::memcpy(reinterpret_cast<void*>(call.arguments[3]), &answer, sizeof answer);
    return 0L;
  });
  Bench::fill(ADDR, 0x100, 0xEE);
  ASSERT_FALSE(quotactl(quotaCommand(0x5805), SPECIAL, 0, ADDR).error);
  EXPECT_EQ(Bench::loadBytes(ADDR + 28, 8), (std::vector<std::uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  // The last field of the subject's record, which is 68 bytes long; the four bytes after it must
  // keep their filler.
  EXPECT_EQ(Bench::loadBytes(ADDR + 66, 2), (std::vector<std::uint8_t>{0x06, 0x05}));
  EXPECT_EQ(Bench::loadBytes(ADDR + 68, 4), std::vector<std::uint8_t>(4, 0xEE));

  // Q_SETQUOTA and Q_XQUOTAOFF hand the host its layout; Q_GETFMT takes a word back.
  Bench::fill(ADDR, 0x100, 0);
  // Offset 8 is the soft block limit. The five bytes read low byte first as 0x0111223344, again
  // more than 32 bits.
  Bench::storeBytes(ADDR + 8, {0x44, 0x33, 0x22, 0x11, 0x01});
  Bench::store32(ADDR + 64, 0x0F);
  // Without a callback the recorder just keeps a copy of what argument 3 points to, here one whole
  // host dqblk.
  HostCallRecorder setQuota(nullptr, 3, sizeof(struct dqblk));
  ASSERT_FALSE(quotactl(quotaCommand(0x800008), SPECIAL, 7, ADDR).error);
  struct dqblk seen;
  std::memcpy(&seen, setQuota.calls()[0].buffer.data(), sizeof seen);
  EXPECT_EQ(seen.dqb_bsoftlimit, 0x0111223344ULL);
  EXPECT_EQ(seen.dqb_valid, 0x0Fu);
  Bench::store32(ADDR, 0x5);
  HostCallRecorder flags(nullptr, 3, 4);
  ASSERT_FALSE(quotactl(quotaCommand(0x5802), SPECIAL, 0, ADDR).error);
  std::uint32_t word;
  std::memcpy(&word, flags.calls()[0].buffer.data(), 4);
  EXPECT_EQ(word, 5u);
  HostCallRecorder format([](const HostCall& call, int*) {
    const std::uint32_t answer = 2;
    std::memcpy(reinterpret_cast<void*>(call.arguments[3]), &answer, 4);
    return 0L;
  });
  ASSERT_FALSE(quotactl(quotaCommand(0x800004), SPECIAL, 0, ADDR).error);
  EXPECT_EQ(Bench::load32(ADDR), 2u);

  // Q_QUOTAON: both paths in the world, a special climbing out of it stays inside.
  storePath(SPECIAL, "../../dev/x");
  ino_t quotaFile = 0;
  HostCallRecorder on([&](const HostCall& call, int*) {
    device = inodeOf(call.arguments[1]);
    quotaFile = inodeOf(call.arguments[3]);
    return 0L;
  });
  ASSERT_FALSE(quotactl(quotaCommand(0x800002), SPECIAL, 2, QUOTA_FILE).error);
  EXPECT_EQ(device, worldInode("dev/x"));
  EXPECT_EQ(quotaFile, worldInode("work/aquota.user"));

  // Q_SYNC without a file system: every one, a null path to the host.
  HostCallRecorder sync;
  ASSERT_FALSE(quotactl(quotaCommand(0x800001), 0, 0, 0).error);
  EXPECT_EQ(sync.calls()[0].arguments[1], 0);
  // Q_QUOTAOFF names one.
  EXPECT_TRUE(quotactl(quotaCommand(0x800003), 0, 0, 0).failedWith(EFAULT));
}

TEST_F(QuotaAndNfs, QuotaRefusalsComeBeforeTheHost) {
  HostCallRecorder recorder;
  // 5000 bytes pass the 4096-byte path limit yet stay inside the two mapped pages, so the refusal
  // is for length and not for a fault.
  std::vector<std::uint8_t> longPath(5000, 'a');
  Bench::storeBytes(LONG_AREA, longPath);
  storePath(PAGE + 0x40, "/missing");
  struct Case {
    const char* name;
    std::uint32_t cmd;
    std::uint32_t special;
    std::uint32_t addr;
    int answer;
  };
  // The hole cases leave a record one byte short of fitting: 67 bytes of a 68-byte quota record,
  // or 23 of a 24-byte info record, lie in the mapped page. The first case also has a missing
  // path, so EFAULT instead of ENOENT proves the order of the checks.
  const std::vector<Case> cases = {
      // The record is checked before the path is looked at.
      {"Q_GETINFO into a read-only page", quotaCommand(0x800005), PAGE + 0x40, READ_ONLY, EFAULT},
      {"Q_GETQUOTA into a read-only page", quotaCommand(0x800007), SPECIAL, READ_ONLY, EFAULT},
      {"Q_GETQUOTA into the hole", quotaCommand(0x800007), SPECIAL, PAGE_END - 67, EFAULT},
      {"Q_SETINFO from the hole", quotaCommand(0x800006), SPECIAL, PAGE_END - 23, EFAULT},
      {"Q_XSETQLIM from unmapped", quotaCommand(0x5804), SPECIAL, UNMAPPED, EFAULT},
      {"unmapped special", quotaCommand(0x800007), UNMAPPED, ADDR, EFAULT},
      {"special without a NUL", quotaCommand(0x800007), LONG_AREA, ADDR, ENAMETOOLONG},
      {"missing special", quotaCommand(0x800007), PAGE + 0x40, ADDR, ENOENT},
      {"unmapped quota file", quotaCommand(0x800002), SPECIAL, UNMAPPED, EFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(quotactl(c.cmd, c.special, 0, c.addr).failedWith(c.answer));
  }
  EXPECT_EQ(recorder.count(), 0u);
  // Commands outside the table: logged, EINVAL, and the process goes on.
  for (std::uint32_t command : {0x5801u, 0x5806u, 0x5807u, 0x800009u}) {
    SCOPED_TRACE(command);
    testing::internal::CaptureStderr();
    const Outcome outcome = quotactl(quotaCommand(command), SPECIAL, 0, ADDR);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.failedWith(EINVAL));
    // The log names the command in decimal and without its type byte: 0x5801 appears as 22529.
    EXPECT_NE(log.find("Unimplemented command " + std::to_string(command) + "."), std::string::npos) << log;
  }
  EXPECT_EQ(recorder.count(), 0u);
  // A host failure writes nothing back.
  HostCallRecorder failing([](const HostCall& call, int* flag) {
    // The host buffer is dirtied before the failure is flagged, so a conversion that ignored the
    // error would put 0x55 into the subject's record.
    std::memset(reinterpret_cast<void*>(call.arguments[3]), 0x55, sizeof(struct dqblk));
    *flag = 1;
    return static_cast<long>(ESRCH);
  });
  Bench::fill(ADDR, 0x100, 0xEE);
  EXPECT_TRUE(quotactl(quotaCommand(0x800007), SPECIAL, 0, ADDR).failedWith(ESRCH));
  EXPECT_EQ(Bench::loadBytes(ADDR, 72), std::vector<std::uint8_t>(72, 0xEE));
}

TEST_F(QuotaAndNfs, TheFileSystemLookupAnswersWithTheHandle) {
  lookupArgument();
  ino_t exported = 0;
  hostnfs::GetFsArgument seen;
  HostCallRecorder recorder([&](const HostCall& call, int*) {
    // Copied during the call, and the path inside it is resolved here too, since seen.path is only
    // a pointer into the caller's memory.
    std::memcpy(&seen, reinterpret_cast<const void*>(call.arguments[1]), sizeof seen);
    exported = inodeOf(reinterpret_cast<long>(seen.path));
    hostnfs::FileHandle handle;
    // The size is deliberately smaller than the 128 data bytes: the checks below expect all of
    // them back, whatever the size says.
    handle.size = 3;
    for (std::size_t i = 0; i < sizeof handle.base; ++i) handle.base[i] = static_cast<std::uint8_t>(i + 1);
    std::memcpy(reinterpret_cast<void*>(call.arguments[2]), &handle, sizeof handle);
    return 0L;
  });
  testing::internal::CaptureStderr();
  const Outcome outcome = nfsservctl(8, ARGUMENT, ANSWER);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(outcome.error) << outcome.value;
  // The call succeeds and still logs this message, so a successful lookup is not a silent one.
  EXPECT_NE(log.find("Reached a section of a function which has not yet been implemented."), std::string::npos) << log;
  EXPECT_EQ(outcome.value, 0);
  const HostCall call = recorder.calls()[0];
  EXPECT_EQ(call.number, SYS_nfsservctl);
  EXPECT_EQ(call.arguments[0], 8);
  EXPECT_EQ(seen.version, 0x0201);
  EXPECT_EQ(seen.family, 2);
  // Port and address are compared as bytes because they pass through in network order, while
  // version and family are converted to host integers.
  EXPECT_EQ(std::vector<std::uint8_t>(seen.port, seen.port + 2), (std::vector<std::uint8_t>{0x08, 0x01}));
  EXPECT_EQ(std::vector<std::uint8_t>(seen.address, seen.address + 4), (std::vector<std::uint8_t>{10, 0, 0, 1}));
  EXPECT_EQ(seen.maxLength, 64);
  EXPECT_EQ(exported, worldInode("export"));
  EXPECT_EQ(Bench::load32(ANSWER), 3u);
  std::vector<std::uint8_t> bytes(128);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(Bench::loadBytes(ANSWER + 4, 128), bytes);
  // The answer is a 4-byte size and 128 data bytes, so offset 132 is the first byte that must stay
  // untouched.
  EXPECT_EQ(Bench::loadBytes(ANSWER + 132, 4), std::vector<std::uint8_t>(4, 0xEE));

  // An answer the subject cannot take: the host is handed an address it faults on.
  HostCallRecorder faulting([](const HostCall&, int* flag) {
    *flag = 1;
    return static_cast<long>(EFAULT);
  });
  // Unlike the quota records, an unwritable answer is not refused beforehand: the host call is
  // made, and its EFAULT becomes the subject's.
  EXPECT_TRUE(nfsservctl(8, ARGUMENT, READ_ONLY).failedWith(EFAULT));
  EXPECT_EQ(static_cast<std::uint64_t>(faulting.calls()[0].arguments[2]),
            getInaccessibleTargetAddress(bench.context, READ_ONLY));
}

TEST_F(QuotaAndNfs, NfsServerRefusals) {
  HostCallRecorder recorder;
  struct Case {
    const char* name;
    std::uint32_t cmd;
    std::uint32_t version;
    std::uint16_t family;
    std::uint32_t argp;
    int answer;
  };
  const std::vector<Case> cases = {
      {"old version", 8, 0x0200, 2, ARGUMENT, EINVAL},
      {"command beyond the lookup", 9, 0x0201, 2, ARGUMENT, EINVAL},
      {"IPv6 address", 8, 0x0201, 10, ARGUMENT, EPROTONOSUPPORT},
      {"unmapped argument", 8, 0x0201, 2, UNMAPPED, EFAULT},
      {"argument into the hole", 8, 0x0201, 2, PAGE_END - 1051, EFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lookupArgument(c.version, c.family);
    // This argument lies outside the area lookupArgument fills. Its first word gets a valid
    // version, so the refusal comes from the record's last byte lying in the hole and not from the
    // version.
    if (c.argp == PAGE_END - 1051) Bench::store32(c.argp, c.version);
    EXPECT_TRUE(nfsservctl(c.cmd, c.argp, ANSWER).failedWith(c.answer));
  }
  // A path filling its room without a NUL.
  lookupArgument();
  // Fills offsets 20 to 1044, the whole path field including the place of its NUL, and leaves the
  // length at 1048 intact.
  Bench::fill(ARGUMENT + 20, 1025, 'a');
  EXPECT_TRUE(nfsservctl(8, ARGUMENT, ANSWER).failedWith(ENAMETOOLONG));
  // Other commands: logged and refused.
  lookupArgument();
  testing::internal::CaptureStderr();
  const Outcome outcome = nfsservctl(3, ARGUMENT, ANSWER);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outcome.failedWith(EINVAL));
  EXPECT_NE(log.find("Unimplemented command 3."), std::string::npos) << log;
  // Covers the table, the unterminated path and the unknown command together: none of them may
  // reach the host.
  EXPECT_EQ(recorder.count(), 0u);
}

}  // namespace
