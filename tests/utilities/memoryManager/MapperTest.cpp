/*
 * Runs the mapper and the range manager above it against real host memory in the test process.
 * Subject pages are mapped, protected, moved and released, mostly from BASE upwards, and the
 * outcome is checked in three ways: by the entries of the two page maps, by loads and stores at
 * the addresses themselves, and by what the recording code manager was told. Accesses that should
 * fault are made in child processes, whose exit status tells what happened. The page maps, the
 * code manager pointer and the locks are shared by the whole process, so the fixture resets the
 * maps around each test, and a test that maps outside the fixture's area has to release it itself.
 */
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/ChildProcess.h"
#include "../../translationDataManager/memory/CallerContext.h"
#include "RecordingCodeManager.h"
#include "fuse/Tppc/HostPlatformProbe.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/config/ConfigHandlerList.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace mapperTest {

namespace {

using Mapper = SoftwareMultiRangePosixMemoryMapper;

constexpr std::uint64_t BASE = 0x10000000;
// TearDown unmaps this much from BASE in view 0 and in view 1. Mappings placed beyond it would
// outlive their test.
constexpr std::uint64_t AREA = 0x100000;

// Entries expected below: 0x8022 is a read-write page of view 0, 0x8026 read-only, 0x8024 read and
// execute, 0x8020 all three, 0x802e no access, 0x7f2e released and 0x7f0e never mapped.
std::uint16_t subjectEntryAt(std::uint64_t address) { return subjectPageMap[address >> 12]; }
// Uses the host's own page shift and not 12, since the host map has one entry for each host page,
// whatever its size.
std::uint16_t hostEntryAt(std::uint64_t address) { return hostPageMap[address >> hostPageShift]; }
// msync fails with ENOMEM on an address that nothing maps, so this asks the kernel itself whether
// the page is there, without touching it and without relying on the page maps.
bool hostPageExists(std::uint64_t address) {
  return msync(reinterpret_cast<void*>(address & ~0xFFFull), 4096, MS_ASYNC) == 0;
}
// Writes the subject entry alone, as read-write in the given view; the host page behind it must
// have been placed before.
void writeMappedEntry(std::uint64_t address, AddressSpaceID view) {
  subjectPageMap[address >> 12] = mappedPageEntry(view, true, true, false, false);
}
// Volatile keeps the compiler from dropping or merging the loads and stores, which some tests make
// only for the fault they may cause.
volatile unsigned char* at(std::uint64_t address) { return reinterpret_cast<volatile unsigned char*>(address); }

using testsupport::statusOfChild;

std::uint64_t expectedFault = 0;
// Leaves with _exit, which may be called in a signal handler; returning would run the faulting
// store again. A fault at some other address gives 43, so that it is not taken for the expected
// one.
void faultHandler(int, siginfo_t* info, void*) {
  _exit(reinterpret_cast<std::uint64_t>(info->si_addr) == expectedFault ? 42 : 43);
}

// A store in a child: 0 when it lands, 42 when it faults at the address.
int storeOutcome(std::uint64_t address) {
  // The store is made in a child, so a fault does not end the test run, and a store that lands in
  // private memory is not seen by the parent. Handler and expected address are set in the child
  // only.
  return statusOfChild([address] {
    expectedFault = address;
    struct sigaction action = {};
    action.sa_sigaction = faultHandler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    *at(address) = 1;
  });
}

// Returns the path and not a descriptor, so each test can open the file with the access rights it
// needs. Removing the file is left to the caller.
std::string temporaryFile(const std::vector<unsigned char>& bytes) {
  char path[] = "/tmp/mapperXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return path;
}

class SubjectSpace : public ::testing::Test {
 protected:
  // The maps and the list of areas are cleared first, as they may hold entries of an earlier test.
  // The code manager must be in place before the first commit, which reports to it.
  void SetUp() override {
    targetDataCacheLineSize = 128;
    resetPageMapsForTesting();
    RangeMemoryManager::resetForTesting();
    theCodeManager = &codeManager;
    context.threadId = static_cast<std::uint32_t>(gettid());
    installTestCallerContext();  // for the block stores of partitions made by the tests
  }
  void TearDown() override {
    theCodeManager = nullptr;
    // The host mappings are removed directly, whatever the maps say about them, and the maps are
    // reset afterwards. Otherwise a test that failed halfway would leave memory for the next one
    // to run into.
    munmap(reinterpret_cast<void*>(BASE), AREA);
    munmap(reinterpret_cast<void*>(Mapper::viewAddress(BASE, 1)), AREA);
    resetPageMapsForTesting();
    RangeMemoryManager::resetForTesting();
    for (const std::string& path : files) unlink(path.c_str());
  }
  std::string file(const std::vector<unsigned char>& bytes) {
    files.push_back(temporaryFile(bytes));
    return files.back();
  }
  std::uint64_t commit(std::uint64_t start, std::uint64_t length, bool read, bool write, bool execute,
                       bool shared = false) {
    // Starting from 99 makes sure that success is reported by writing 0.
    MemoryMapError error = 99;
    std::uint64_t result =
        Mapper::commitMapping(&context, start, length, {read, write, execute, true, shared}, error, 0);
    EXPECT_EQ(error, 0u);
    return result;
  }
  void release(std::uint64_t start, std::uint64_t length) {
    MemoryMapError error = 99;
    Mapper::releaseSubjectRange(&context, start, length, error);
    EXPECT_EQ(error, 0u);
  }

  BaseThreadContext context;
  RecordingCodeManager codeManager;
  std::vector<std::string> files;
};

// Follows three pages through commit, release and a second commit. Both maps, the real memory and
// the reports to the code manager have to agree at each stage.
TEST_F(SubjectSpace, PrivateCommitComposesZeroedPagesAndTellsTheCodeManager) {
  ASSERT_EQ(commit(BASE, 0x3000, true, true, false), BASE);
  for (std::uint64_t page = BASE; page < BASE + 0x3000; page += 0x1000) {
    EXPECT_EQ(subjectEntryAt(page), 0x8022);
    EXPECT_EQ(hostEntryAt(page), 0x8022);
    EXPECT_EQ(*at(page + 17), 0);
  }
  // The page just behind the range must still have its initial entry, which would show a commit
  // that ran one page too far.
  EXPECT_EQ(subjectEntryAt(BASE + 0x3000), 0x7f0e);
  ASSERT_EQ(codeManager.calls.size(), 1u);
  const RecordingCodeManager::Call& mapped = codeManager.calls[0];
  EXPECT_EQ(mapped.kind, '+');
  EXPECT_EQ(mapped.context, &context);
  EXPECT_EQ(mapped.first, 0x10000000u);
  // The range is reported with its last byte and not its end: 0x10000000 plus 0x3000 ends in
  // 0x10002FFF.
  EXPECT_EQ(mapped.last, 0x10002FFFu);
  EXPECT_TRUE(mapped.writable);
  EXPECT_FALSE(mapped.exact);
  EXPECT_TRUE(mapped.extrasNull);
  // The report arrives with the code manager lock held, and the lock must be free again once the
  // commit has returned.
  EXPECT_TRUE(mapped.lockHeld);
  EXPECT_EQ(codeManagerLock, 0u);

  *at(BASE + 0x1000) = 0x5a;
  release(BASE, 0x3000);
  for (std::uint64_t page = BASE; page < BASE + 0x3000; page += 0x1000) {
    // A released page does not go back to its initial entry: 0x7f2e differs from 0x7f0e in the
    // mark that the page was used, which tells later calls that its contents may need clearing.
    EXPECT_EQ(subjectEntryAt(page), 0x7f2e);
    EXPECT_EQ(hostEntryAt(page), 0x7f2e);
    EXPECT_FALSE(hostPageExists(page));
  }
  ASSERT_EQ(codeManager.calls.size(), 2u);
  EXPECT_EQ(codeManager.calls[1].kind, '-');
  EXPECT_EQ(codeManager.calls[1].first, 0x10000000u);
  EXPECT_EQ(codeManager.calls[1].last, 0x10002FFFu);
  EXPECT_TRUE(codeManager.calls[1].lockHeld);

  // Recommitted, a released page reads zero again.
  ASSERT_EQ(commit(BASE + 0x1000, 0x1000, true, true, false), BASE + 0x1000);
  // The 0x5a stored before the release must not show through in the new mapping.
  EXPECT_EQ(*at(BASE + 0x1000), 0);
}

TEST_F(SubjectSpace, ReleasingPartOfAMappingKeepsTheRest) {
  commit(BASE, 0x3000, true, true, false);
  *at(BASE) = 7;
  // The middle page of three goes, so the mapping is split and both neighbours have to keep their
  // entries, and the first its contents as well.
  release(BASE + 0x1000, 0x1000);
  EXPECT_TRUE(hostPageExists(BASE));
  EXPECT_FALSE(hostPageExists(BASE + 0x1000));
  EXPECT_EQ(*at(BASE), 7);
  EXPECT_EQ(subjectEntryAt(BASE), 0x8022);
  EXPECT_EQ(subjectEntryAt(BASE + 0x2000), 0x8022);
}

TEST_F(SubjectSpace, SubPageRightsStandInFaultsOnlyTheProtectedPage) {
  commit(BASE, 0x3000, true, true, false);
  MemoryProtectError error = 99;
  Mapper::protectMemory(&context, BASE + 0x1000, 0x1000, true, false, false, error, false);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(subjectEntryAt(BASE + 0x1000), 0x8026);
  EXPECT_EQ(subjectEntryAt(BASE), 0x8022);
  // The stores fall on the protected page, eight bytes before it and on the first byte after it,
  // which pins the rights to exactly one 4 KiB page.
  EXPECT_EQ(storeOutcome(BASE + 0x1008), 42);
  EXPECT_EQ(storeOutcome(BASE + 0x0ff8), 0);
  EXPECT_EQ(storeOutcome(BASE + 0x2000), 0);
  EXPECT_EQ(*at(BASE + 0x1008), 0);  // readable still

  Mapper::protectMemory(&context, BASE + 0x1000, 0x1000, true, true, false, error, false);
  EXPECT_EQ(storeOutcome(BASE + 0x1008), 0);
  Mapper::protectMemory(&context, BASE + 0x1000, 0x1000, false, false, false, error, false);
  // No handler is installed in this child, so the signal ends it, and the expected status is 128
  // plus the signal number.
  EXPECT_EQ(statusOfChild([] { (void)*at(BASE + 0x1000); }), 128 + SIGSEGV);
  // Rights given this way survive fork, so nothing needs applying again in a child.
  Mapper::reapplySubPageProtection();
}

// The code manager asks for execute permission over both pages, but a page has it only when the
// subject gave it. BASE was committed with it and the next page without, so the same call leaves
// two different protections.
TEST_F(SubjectSpace, TheCodeManagersProtectionLeavesExecutePermissionAsTheSubjectSetIt) {
  commit(BASE, 0x1000, true, true, true);
  commit(BASE + 0x1000, 0x1000, true, true, false);
  // Closed for writes, then opened again, over an executable page and one that is not.
  for (bool write : {false, true}) {
    SCOPED_TRACE(write);
    EXPECT_EQ(Mapper::setPageProtection(BASE, 0x2000, true, write, true), 0);
    EXPECT_EQ(Mapper::getPageProt(BASE), PROT_READ | (write ? PROT_WRITE : 0) | PROT_EXEC);
    EXPECT_EQ(Mapper::getPageProt(BASE + 0x1000), PROT_READ | (write ? PROT_WRITE : 0));
  }
  // The subject's own mprotect gives it.
  MemoryProtectError error = 99;
  // Once the subject itself has asked for execute permission, the code manager's later call keeps
  // it.
  Mapper::protectMemory(&context, BASE + 0x1000, 0x1000, true, false, true, error, false);
  EXPECT_EQ(Mapper::setPageProtection(BASE + 0x1000, 0x1000, true, true, true), 0);
  EXPECT_EQ(Mapper::getPageProt(BASE + 0x1000), PROT_READ | PROT_WRITE | PROT_EXEC);
}

// As under the kernel, a page nothing maps and a page mapped without access cannot be
// touched, whatever the code manager asks; a load from either still faults.
TEST_F(SubjectSpace, TheCodeManagersProtectionGivesNoAccessToPagesTheSubjectMayNotTouch) {
  // Sets up four neighbours in four states: mapped, released, mapped without access and never
  // mapped. The call over all of them must succeed and change only the first.
  commit(BASE, 0x3000, true, true, true);
  release(BASE + 0x1000, 0x1000);
  MemoryProtectError error = 99;
  Mapper::protectMemory(&context, BASE + 0x2000, 0x1000, false, false, false, error, false);
  ASSERT_EQ(error, 0u);
  for (bool write : {false, true}) {
    SCOPED_TRACE(write);
    EXPECT_EQ(Mapper::setPageProtection(BASE, 0x4000, true, write, true), 0);
    EXPECT_EQ(Mapper::getPageProt(BASE), PROT_READ | (write ? PROT_WRITE : 0) | PROT_EXEC);
    EXPECT_EQ(subjectEntryAt(BASE + 0x1000), 0x7f2e);  // released
    EXPECT_EQ(subjectEntryAt(BASE + 0x2000), 0x802e);  // mapped without access
    EXPECT_EQ(subjectEntryAt(BASE + 0x3000), 0x7f0e);  // never mapped
    EXPECT_EQ(statusOfChild([] { (void)*at(BASE + 0x2000); }), 128 + SIGSEGV);
  }
}

TEST_F(SubjectSpace, ProtectMemoryTakesTheCodeManagerLockUnlessHeld) {
  commit(BASE, 0x1000, true, true, false);
  codeManager.calls.clear();
  MemoryProtectError error = 99;
  // The last argument says whether the caller already holds the code manager lock. With false the
  // call takes and frees it itself; with true it must neither take nor free it, which is why the
  // lock is still held after the second call and the test releases it.
  Mapper::protectMemory(&context, BASE, 0x1000, true, false, true, error, false);
  acquireCodeManagerLock(&context);
  Mapper::protectMemory(&context, BASE, 0x1000, true, true, true, error, true);
  EXPECT_NE(codeManagerLock, 0u);
  releaseStaticLock(&codeManagerLock, &context);
  ASSERT_EQ(codeManager.calls.size(), 2u);
  EXPECT_FALSE(codeManager.calls[0].writable);
  // In the first call the lock was not held by the test, so finding it held during the report
  // shows that protectMemory took it.
  EXPECT_TRUE(codeManager.calls[0].lockHeld);
  EXPECT_TRUE(codeManager.calls[1].writable);
  EXPECT_EQ(codeManagerLock, 0u);
}

TEST_F(SubjectSpace, PrivateFileMappings) {
  // The ELF file ends in the middle of its second page, so a mapping of three pages has a full
  // page, a partly filled one and one wholly past the end. The bytes follow a running pattern, so
  // a copy from a wrong offset would not compare equal.
  std::vector<unsigned char> elf(0x1800);
  for (std::size_t i = 0; i < elf.size(); ++i) elf[i] = static_cast<unsigned char>(i * 7 + 1);
  elf[0] = 0x7f, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F';
  std::vector<unsigned char> plain(0x2000, 0x33);
  struct Case {
    const char* what;
    bool elfFile;
    bool execute;
    std::uint16_t entry;
    std::uint16_t host;
  } cases[] = {
      {"ELF read-only is copied", true, false, 0x8026, 0x8022},
      {"ELF read-execute is copied", true, true, 0x8024, 0x8022},
      {"plain file read-only is direct", false, false, 0x8026, 0x8027},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = file(c.elfFile ? elf : plain);
    int fd = open(path.c_str(), O_RDONLY);
    MemoryMapError error = 99;
    EXPECT_EQ(Mapper::mapMemoryFromFile(&context, BASE, 0x3000, true, false, c.execute, true, false, fd, 0, false,
                                        error, 0, path.c_str()),
              BASE);
    close(fd);
    EXPECT_EQ(error, 0u);
    // A copied file's page wholly past its end maps the file there, as a direct mapping.
    for (std::uint64_t page = BASE; page < BASE + 0x3000; page += 0x1000) {
      EXPECT_EQ(subjectEntryAt(page), c.entry);
      // The page at 0x2000 begins past the file's 0x1800 bytes, so there is nothing to copy. It
      // maps the file itself and so keeps the kernel's behaviour for such a page.
      if (c.elfFile && page == BASE + 0x2000) {
        EXPECT_NE(hostEntryAt(page) & PAGE_DIRECT, 0);
      } else {
        EXPECT_EQ(hostEntryAt(page), c.host);
      }
    }
    if (c.elfFile) {
      // The rest of the page holding the end reads zero; a touch past that page faults as
      // in any mapping of a file past its end.
      EXPECT_EQ(std::memcmp(const_cast<unsigned char*>(at(BASE)), elf.data(), elf.size()), 0);
      for (std::uint64_t i = elf.size(); i < 0x2000; i += 0x100) EXPECT_EQ(*at(BASE + i), 0) << i;
      // The fault past the end of a file is SIGBUS and not SIGSEGV, and a subject program can tell
      // the two apart.
      EXPECT_EQ(statusOfChild([] { (void)*at(BASE + 0x2000); }), 128 + SIGBUS);
    } else {
      EXPECT_EQ(*at(BASE + 0x1fff), 0x33);
    }
    // None of the cases asked for write access, so the store must fault even for the copied files,
    // whose host entry 0x8022 is read-write.
    EXPECT_EQ(storeOutcome(BASE + 0x10), 42);
    release(BASE, 0x3000);
  }
}

TEST_F(SubjectSpace, SharedFileMappingIsDirectAndWritesReachTheFile) {
  std::string path = file(std::vector<unsigned char>(0x2000, 0x11));
  int fd = open(path.c_str(), O_RDWR);
  MemoryMapError error = 99;
  EXPECT_EQ(Mapper::mapMemoryFromFile(&context, BASE, 0x2000, true, true, false, true, true, fd, 0, false, error, 0,
                                      path.c_str()),
            BASE);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(hostEntryAt(BASE), 0x8023);
  EXPECT_EQ(subjectEntryAt(BASE), 0x8022);
  *at(BASE + 0x1234) = 0x99;
  unsigned char byte = 0;
  // Reading through the descriptor shows that the store went to the file and not to a private
  // copy.
  EXPECT_EQ(pread(fd, &byte, 1, 0x1234), 1);
  EXPECT_EQ(byte, 0x99);

  // Made read-only, the direct page's own rights change with it.
  MemoryProtectError protectError = 99;
  // Contrast with a composed page, whose host entry stays 0x8022 whatever the subject may do: for
  // a direct page the host entry follows the subject's rights, here from 0x8023 to 0x8027.
  Mapper::protectMemory(&context, BASE, 0x2000, true, false, false, protectError, false);
  EXPECT_EQ(protectError, 0u);
  EXPECT_EQ(hostEntryAt(BASE), 0x8027);
  EXPECT_EQ(storeOutcome(BASE + 8), 42);

  // A fixed commit over it leaves no file page behind.
  commit(BASE, 0x2000, true, true, false);
  EXPECT_EQ(hostEntryAt(BASE), 0x8022);
  *at(BASE + 0x1234) = 0x55;
  // The file must keep 0x99: the 0x55 was stored into anonymous memory that replaced the mapping
  // at the same address.
  EXPECT_EQ(pread(fd, &byte, 1, 0x1234), 1);
  EXPECT_EQ(byte, 0x99);
  close(fd);
}

// The kernel refuses write access to a shared mapping of a file opened read-only. That refusal
// reaches the caller as error 4, and neither map nor the code manager may see a change that did
// not take place.
TEST_F(SubjectSpace, WriteOnAReadOnlyDescriptorsSharedMappingFails) {
  std::string path = file(std::vector<unsigned char>(0x1000, 0x11));
  int fd = open(path.c_str(), O_RDONLY);
  MemoryMapError error = 99;
  ASSERT_EQ(Mapper::mapMemoryFromFile(&context, BASE, 0x1000, true, false, false, true, true, fd, 0, false, error, 0,
                                      path.c_str()),
            BASE);
  close(fd);
  codeManager.calls.clear();
  MemoryProtectError protectError = 99;
  Mapper::protectMemory(&context, BASE, 0x1000, true, true, false, protectError, false);
  EXPECT_EQ(protectError, 4u);
  EXPECT_EQ(subjectEntryAt(BASE), 0x8026);
  EXPECT_EQ(hostEntryAt(BASE), 0x8027);
  EXPECT_TRUE(codeManager.calls.empty());
}

// Shared anonymous memory is mapped directly, so the host entry carries the subject's rights. The
// three cases are committed over one another without a release in between.
TEST_F(SubjectSpace, SharedAnonymousCommit) {
  struct Case {
    bool read, write;
    std::uint16_t host;
  } cases[] = {{true, true, 0x8023}, {true, false, 0x8027}, {false, false, 0x802f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ASSERT_EQ(commit(BASE, 0x2000, c.read, c.write, false, true), BASE);
    EXPECT_EQ(hostEntryAt(BASE + 0x1000), c.host);
    EXPECT_EQ(subjectEntryAt(BASE), mappedPageEntry(0, c.read, c.write, false, false));
  }
  commit(BASE, 0x2000, true, true, false, true);
  // The store is made in a child and read by the parent, which works only if the memory is really
  // shared; with a private page the parent would still read 0.
  EXPECT_EQ(statusOfChild([] { *at(BASE + 0x1800) = 0x77; }), 0);
  EXPECT_EQ(*at(BASE + 0x1800), 0x77);
}

// The first attachment replaces private memory and the second replaces the first attachment, so
// both kinds of occupied range are covered.
TEST_F(SubjectSpace, AttachSharedMemoryAlsoOverCommittedMemory) {
  int id = shmget(IPC_PRIVATE, 0x2000, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  commit(BASE, 0x2000, true, true, false);
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    SharedMemoryAttachError error = 99;
    EXPECT_EQ(Mapper::attachSharedMemory(&context, id, BASE, false, readOnly, error, 0x2000), BASE);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(subjectEntryAt(BASE + 0x1000), readOnly ? 0x8026 : 0x8022);
    EXPECT_EQ(hostEntryAt(BASE + 0x1000), readOnly ? 0x8027 : 0x8023);
    // The code manager is told that the range is writable even when it was attached read-only: its
    // contents can still change through another attachment, as the store through other shows
    // below.
    EXPECT_TRUE(codeManager.calls.back().writable);
  }
  void* other = shmat(id, nullptr, 0);
  static_cast<unsigned char*>(other)[5] = 0x44;
  EXPECT_EQ(*at(BASE + 5), 0x44);
  shmdt(other);
  shmdt(reinterpret_cast<void*>(BASE));
  // A segment outlives the process unless it is removed, and the kernel frees it once the last
  // attachment is gone.
  shmctl(id, IPC_RMID, nullptr);
}

// The page at 0xFFFFF000 is kept out of use. Mapping, protecting and attaching there fail, each
// with an error from its own numbering: 5, 6 and 2. Calls that only reach into it from below do
// their work up to it and report success.
TEST_F(SubjectSpace, NothingIsPlacedOnTheLastPage) {
  std::uint64_t last = 0xFFFFF000;
  MemoryMapError error = 0;
  EXPECT_EQ(Mapper::commitMapping(&context, last, 0x1000, {true, true, false, true, false}, error, 0), ~0ull);
  EXPECT_EQ(error, 5u);
  EXPECT_EQ(subjectEntryAt(last), 0x7f0e);
  EXPECT_EQ(hostEntryAt(last), 0x7f0e);
  MemoryProtectError protectError = 0;
  Mapper::protectMemory(&context, last, 0x1000, true, true, false, protectError, false);
  EXPECT_EQ(protectError, 6u);
  SharedMemoryAttachError attachError = 0;
  Mapper::attachSharedMemory(&context, 0, last, false, false, attachError, 0x1000);
  EXPECT_EQ(attachError, 2u);
  EXPECT_TRUE(codeManager.calls.empty());
  // Releasing and zeroing stop below it.
  release(last - 0x1000, 0x2000);
  EXPECT_EQ(subjectEntryAt(last - 0x1000), 0x7f2e);
  EXPECT_EQ(subjectEntryAt(last), 0x7f0e);
  EXPECT_EQ(hostEntryAt(last), 0x7f0e);
  // Nothing is mapped there, so a clear that did not stop below the page would fault and end the
  // test.
  zeroSubjectMemory(static_cast<address_t>(last), 0x1000);
  // So does protecting (over a page mapped again: one mapped nowhere keeps no access).
  commit(last - 0x1000, 0x1000, true, true, false);
  EXPECT_EQ(Mapper::setPageProtection(last - 0x1000, 0x2000, true, false, false), 0);
  EXPECT_EQ(subjectEntryAt(last - 0x1000), 0x8026);
  EXPECT_EQ(subjectEntryAt(last), 0x7f0e);
  // This page lies far outside the area that TearDown unmaps, so the test has to release it.
  release(last - 0x1000, 0x1000);
}

TEST_F(SubjectSpace, EnsureHostPagesPlacesAndMovesViews) {
  MemoryMapError error = 0;
  EXPECT_EQ(Mapper::ensureHostPages({BASE, 0x2000}, 1, error), 1u);
  // A host page placed in view 1 is at viewAddress and not at its subject address; 0x0122 is its
  // read-write entry, the counterpart of 0x8022 in view 0.
  EXPECT_EQ(hostEntryAt(BASE), 0x0122);
  *at(Mapper::viewAddress(BASE, 1) + 0x1004) = 0x66;
  // A range reaching a view-0 page goes to view 0, carrying the view-1 run along.
  commit(BASE + 0x2000, 0x1000, true, true, false);
  // View 1 is asked for, but the result is the view actually used. The page at 0x2000 is already
  // in view 0 and a range must lie in one view, so the first two pages move there, contents
  // included: the 0x66 stored through view 1 is then read at BASE + 0x1004.
  EXPECT_EQ(Mapper::ensureHostPages({BASE, 0x3000}, 1, error), 0u);
  EXPECT_EQ(hostEntryAt(BASE), 0x8022);
  EXPECT_EQ(*at(BASE + 0x1004), 0x66);
}

TEST_F(SubjectSpace, PinnedPagesStayInTheirView) {
  MemoryMapError error = 0;
  Mapper::ensureHostPages({BASE, 0x2000}, 1, error);
  Mapper::pinHostPage(BASE + 0x1000);
  // The promotion covers both pages, but the pinned one is passed over without failing the call.
  // Its entry 0x01a2 is the 0x0122 of view 1 with the pin mark added.
  Mapper::promoteRegionToThreadID(BASE, 0x2000, 0);
  EXPECT_EQ(hostEntryAt(BASE), 0x8022);
  EXPECT_EQ(hostEntryAt(BASE + 0x1000), 0x01a2);
}

// Callback for the walk: keeps each range's start and whether it is mapped. It asks to go on after
// the first range and to stop after the second.
bool recordRange(BaseThreadContext*, unsigned long address, unsigned long length, void* argument, int*, bool mapped) {
  auto* seen = static_cast<std::vector<std::pair<unsigned long, bool>>*>(argument);
  seen->push_back({address, mapped});
  (void)length;
  return seen->size() < 2;
}

TEST_F(SubjectSpace, ForEachHostRangeWalksHolesAndMappings) {
  commit(BASE + 0x2000, 0x2000, true, true, false);
  std::vector<std::pair<unsigned long, bool>> seen;
  int result = 0;
  // The span is a hole of 0x2000 bytes, a mapping of 0x2000 and another hole. The callback stops
  // the walk at the second range, so the last hole is not visited and the result is false.
  EXPECT_FALSE(Mapper::forEachHostRange(&context, BASE, 0x6000, recordRange, &seen, &result));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(static_cast<unsigned long>(BASE), false));
  EXPECT_EQ(seen[1], std::make_pair(static_cast<unsigned long>(BASE + 0x2000), true));
  EXPECT_EQ(Mapper::getTargetAddress(BASE + 0x2010), BASE + 0x2010);
  // An address inside a redirected mapping is reached through its window.
  RedirectingSharedMemoryMapper redirecting;
  theRedirectingMapper = &redirecting;
  MemoryMapError error = 99;
  const std::uint64_t window =
      RedirectingSharedMemoryMapper::mapAnonymousRedirected(BASE + 0x2000, 0x1000, true, true, false, error);
  EXPECT_EQ(error, 0u);
  // The offset within the page is carried over to the window. The page after it is not redirected
  // and keeps its own address.
  EXPECT_EQ(Mapper::getTargetAddress(BASE + 0x2010), window + 0x10);
  EXPECT_EQ(Mapper::getTargetAddress(BASE + 0x3010), BASE + 0x3010);
  RedirectingSharedMemoryMapper::unmapSubjectRange(BASE + 0x2000, 0x1000);
}

TEST_F(SubjectSpace, RemapFilePagesWithoutWindowsChangesNothing) {
  commit(BASE, 0x2000, true, true, false);
  codeManager.calls.clear();
  RemapFilePagesError error = 0;
  // Only pages shown through a window can have their file pages rearranged. For ordinary committed
  // memory the call gives error 5 before it changes an entry or tells the code manager.
  Mapper::remapFilePages(&context, BASE, 0x2000, BASE, 0x1000, 1, 4096, error);
  EXPECT_EQ(error, 5u);
  EXPECT_EQ(subjectEntryAt(BASE), 0x8022);
  EXPECT_TRUE(codeManager.calls.empty());
}

TEST_F(SubjectSpace, ZeroMemoryClearsUsedPagesOnly) {
  commit(BASE, 0x3000, true, true, false);
  std::memset(const_cast<unsigned char*>(at(BASE)), 0xAA, 0x3000);
  // Takes the used mark off the second page by hand while its bytes stay 0xAA. Clearing page by
  // page goes by the mark, so these bytes show whether the page was skipped.
  subjectPageMap[(BASE + 0x1000) >> 12] &= static_cast<std::uint16_t>(~PAGE_USED);
  Mapper::zeroSubjectPage(BASE);
  Mapper::zeroSubjectPage(BASE + 0x1000);
  EXPECT_EQ(*at(BASE + 0xfff), 0);
  EXPECT_EQ(*at(BASE + 0x1000), 0xAA);
  // Over a range, zeroMemory also clears the page whose mark was taken off, so after this call
  // neither page may show 0xAA.
  Mapper::zeroMemory({BASE + 0x1000, 0x2000});
  EXPECT_EQ(*at(BASE + 0x1000), 0);
  EXPECT_EQ(*at(BASE + 0x2fff), 0);
}

// Goes through the range manager, which maps by way of the mapper and then records the area. The
// requested 0x1800 bytes are recorded as 0x2000, rounded up to whole pages, and the name and a
// nonzero inode identify the file.
TEST_F(SubjectSpace, MapFromFileInRangeRecordsTheArea) {
  std::string path = file(std::vector<unsigned char>(0x2000, 0x21));
  int fd = open(path.c_str(), O_RDONLY);
  std::uint32_t error = 99;
  address_t placed = RangeMemoryManager::mapMemoryFromFileInRange(&context,
                                                                  {0x10000000,
                                                                   0x1800,
                                                                   {true, false, false, false, false},
                                                                   fd,
                                                                   0,
                                                                   false,
                                                                   0,
                                                                   0,
                                                                   HIGHEST_ADDRESS_32BIT,
                                                                   path.c_str(),
                                                                   0},
                                                                  error);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(placed, 0x10000000u);
  RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(placed);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->length, 0x2000u);
  EXPECT_STREQ(area->name, path.c_str());
  EXPECT_TRUE(area->fileBacked);
  EXPECT_NE(area->inode, 0u);
  // A failing mapping leaves the list as it was.
  error = 0;
  // Descriptor -1 cannot be mapped. The request gives error 1, and no area may be recorded for it.
  EXPECT_EQ(
      RangeMemoryManager::mapMemoryFromFileInRange(
          &context,
          {0x10004000, 0x1000, {true, false, false, true, false}, -1, 0, false, 0, 0, HIGHEST_ADDRESS_32BIT, "none", 0},
          error),
      NO_SUBJECT_ADDRESS);
  EXPECT_EQ(error, 1u);
  EXPECT_EQ(RangeMemoryManager::findAreaContaining(0x10004000), nullptr);
  // So does a request without room.
  RangeMemoryManager::recordMappingInRange(0x1000, 0xBEFFF000, true, false, false, 0, false, nullptr, 0, 0, -1, 0);
  error = 0;
  // The start is 0, so a place has to be searched for, and none is found; error 5 is the one that
  // stands for lack of memory.
  EXPECT_EQ(
      RangeMemoryManager::mapMemoryFromFileInRange(
          &context,
          {0, 0x1000, {true, false, false, false, false}, fd, 0, false, 0, 0, HIGHEST_ADDRESS_32BIT, "full", 0}, error),
      NO_SUBJECT_ADDRESS);
  EXPECT_EQ(error, 5u);
  EXPECT_EQ(RangeMemoryManager::findAreaContaining(0x1000)->length, 0xBEFFF000u);
  EXPECT_EQ(RangeMemoryManager::findAreaContaining(0x10000000)->start, 0x1000u);
  // The map lock must be free after the failed requests as well as after the successful one.
  EXPECT_EQ(memoryMapLock, 0u);
  close(fd);
}

TEST_F(SubjectSpace, WaitingForTheMapLockGivesUpThePartition) {
  std::string path = file(std::vector<unsigned char>(0x1000, 0x21));
  int fd = open(path.c_str(), O_RDONLY);
  BaseThreadContext holder;
  holder.threadId = 1;
  // The lock is taken before the other thread starts, under a second context, so the mapping call
  // below is certain to find it held.
  ASSERT_TRUE(tryAcquireStaticLock(&memoryMapLock, &holder));
  Partition partition;
  context.currentPartition = &partition;
  context.restartRequested = 0;
  // The lock is freed only once the waiting thread has asked for a restart. If the mapping call
  // waited without giving up its partition and setting that flag, neither thread would get any
  // further.
  std::thread releaser([&] {
    while (__atomic_load_n(&context.restartRequested, __ATOMIC_ACQUIRE) == 0) sched_yield();
    releaseStaticLock(&memoryMapLock, &holder);
  });
  std::uint32_t error = 99;
  EXPECT_EQ(RangeMemoryManager::mapMemoryFromFileInRange(&context,
                                                         {0x10000000,
                                                          0x1000,
                                                          {true, false, false, true, false},
                                                          fd,
                                                          0,
                                                          false,
                                                          0,
                                                          0,
                                                          HIGHEST_ADDRESS_32BIT,
                                                          path.c_str(),
                                                          0},
                                                         error),
            0x10000000u);
  // The thread uses holder and context by reference, so it has to end before they go out of scope.
  releaser.join();
  // The partition is not taken back after the wait: the caller finds none and a restart requested,
  // while the mapping itself has succeeded.
  EXPECT_EQ(context.currentPartition, nullptr);
  EXPECT_EQ(context.restartRequested, 1);
  EXPECT_EQ(memoryMapLock, 0u);
  close(fd);
}

// Sets a switch of the code manager as the configuration does.
void setSwitch(const char* name, bool on) {
  ConfigHandler* handler = ConfigHandlerList::handlerOf(CONFIG_HANDLER_CODE_MANAGER);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->set(name, on ? "Y" : "N", CONFIG_SOURCE_DEFAULTS), CONFIG_HANDLED) << name;
}

// The window is closed when the always switch is on, or when the partition is volatile and the
// never switch is off. With both switches on, always wins, as the last case shows.
TEST_F(SubjectSpace, PromotingAllAreasClosesVolatileWindowsFirst) {
  struct Case {
    bool always, never, flag, closed;
  } cases[] = {
      {false, false, false, false}, {false, false, true, true}, {true, false, false, true},
      {false, true, true, false},   {true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.always << c.never << c.flag);
    // Each case starts from nothing: the case before left pages in both views, and their host
    // mappings have to go together with the map entries.
    resetPageMapsForTesting();
    RangeMemoryManager::resetForTesting();
    munmap(reinterpret_cast<void*>(BASE), AREA);
    munmap(reinterpret_cast<void*>(Mapper::viewAddress(BASE, 1)), AREA);
    commit(BASE, 0x1000, true, true, true);
    RangeMemoryManager::recordMappingInRange(BASE, 0x1000, true, true, true, 0, false, nullptr, 0, 0, -1, 0);
    MemoryMapError error = 0;
    // The second area lies in view 1, so the promotion has something to move. Only the host page
    // is placed here; the subject entry is written by hand, and the 0x3c is stored through the
    // view 1 address.
    ASSERT_EQ(Mapper::ensureHostPages({BASE + 0x4000, 0x1000}, 1, error), 1u);
    writeMappedEntry(BASE + 0x4000, 1);
    *at(Mapper::viewAddress(BASE + 0x4000, 1)) = 0x3c;
    RangeMemoryManager::recordMappingInRange(BASE + 0x4000, 0x1000, true, true, false, 0, false, nullptr, 0, 0, -1, 0);

    Partition partition;
    partition.isVolatile = c.flag;
    // The window covers exactly the first area, which is mapped with read, write and execute,
    // entry 0x8020.
    partition.windowStart = BASE;
    partition.windowEnd = BASE + 0x1000;
    codeManager.partitions = {&partition};
    setSwitch("FORCE_PARTITIONS_ALWAYS_VOLATILE_SW", c.always);
    setSwitch("FORCE_PARTITIONS_NEVER_VOLATILE_SW", c.never);
    RangeMemoryManager::promoteAllAreasToView(0);
    // The switches are process-wide and are turned off again before anything is checked, so that
    // they do not carry over into the next case or another test.
    setSwitch("FORCE_PARTITIONS_ALWAYS_VOLATILE_SW", false);
    setSwitch("FORCE_PARTITIONS_NEVER_VOLATILE_SW", false);
    EXPECT_FALSE(FORCE_PARTITIONS_ALWAYS_VOLATILE_SW || FORCE_PARTITIONS_NEVER_VOLATILE_SW);
    // The partition lives on the stack of this case, so the code manager must not keep its
    // address.
    codeManager.partitions.clear();

    EXPECT_EQ(partition.windowIsEmpty(), c.closed);
    EXPECT_EQ(partition.protectionGeneration, c.closed ? 1u : 0u);
    // Closing the window takes write permission off its page, from 0x8020 to 0x8024, and raises
    // the partition's protection generation by one. A window left open changes neither.
    EXPECT_EQ(subjectEntryAt(BASE), c.closed ? 0x8024 : 0x8020);
    EXPECT_EQ(hostEntryAt(BASE + 0x4000), 0x8022);
    EXPECT_EQ(subjectEntryAt(BASE + 0x4000), 0x8022);
    // The byte stored through view 1 is now read at the subject address itself, so the promotion
    // moved the page and did not just change its entry.
    EXPECT_EQ(*at(BASE + 0x4000), 0x3c);
  }
}

}  // namespace

namespace {

// One range to remap: a composed part from BASE, followed directly by a direct part, either of
// which may be empty. The old length is the sum of the two; the lengths are multiples of 0x1000.
struct RemapFixture {
  std::uint64_t composedLength;  // composed pages from BASE, filled with 0x3c
  std::uint64_t directLength;    // then a plain file of 0x11 bytes mapped read-only
  std::uint64_t newLength;
  std::uint64_t newStart;
};

TEST_F(SubjectSpace, RemapMemoryMovesAndGrowsEachKindOfPart) {
  struct Case {
    const char* what;
    RemapFixture fixture;
  } cases[] = {
      {"composed, grown in place", {0x2000, 0, 0x4000, BASE}},
      {"composed, moved and grown", {0x2000, 0, 0x3000, BASE + 0x10000}},
      {"direct, moved", {0, 0x2000, 0x2000, BASE + 0x20000}},
      {"direct, grown in place", {0, 0x2000, 0x3000, BASE}},
      {"composed then direct, moved", {0x2000, 0x2000, 0x4000, BASE + 0x40000}},
  };
  // The file is a page longer than the longest direct part, so a direct mapping that grows from
  // 0x2000 to 0x3000 bytes shows file contents in its new page and does not run past the end.
  std::string path = file(std::vector<unsigned char>(0x3000, 0x11));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RemapFixture& f = c.fixture;
    const std::uint64_t oldLength = f.composedLength + f.directLength;
    if (f.composedLength != 0) {
      commit(BASE, f.composedLength, true, true, false);
      std::memset(const_cast<unsigned char*>(at(BASE)), 0x3c, f.composedLength);
    }
    if (f.directLength != 0) {
      int fd = open(path.c_str(), O_RDONLY);
      MemoryMapError error = 99;
      ASSERT_EQ(Mapper::mapMemoryFromFile(&context, BASE + f.composedLength, f.directLength, true, false, false, true,
                                          false, fd, 0, false, error, 0, path.c_str()),
                BASE + f.composedLength);
      close(fd);
      ASSERT_EQ(hostEntryAt(BASE + f.composedLength), 0x8027);
    }
    // Drops the reports of the setup, so that the counts below concern the remap alone.
    codeManager.calls.clear();

    MemoryMapError error = 99;
    EXPECT_EQ(Mapper::remapMemory(&context, BASE, oldLength, f.newLength, f.newStart, error), f.newStart);
    EXPECT_EQ(error, 0u);
    const std::uint64_t to = f.newStart;
    for (std::uint64_t page = 0; page < f.newLength; page += 0x1000) {
      SCOPED_TRACE(page);
      // Growth takes the kind of the last part. Composed memory grown from 0x2000 to 0x4000 has
      // composed pages at 0x2000 and 0x3000 that read 0, while a direct mapping grown to 0x3000
      // has a direct page at 0x2000 that reads 0x11.
      const bool composed = page < f.composedLength || (f.directLength == 0 && page >= oldLength);
      EXPECT_EQ(subjectEntryAt(to + page), composed ? 0x8022 : 0x8026);
      EXPECT_EQ(hostEntryAt(to + page), composed ? 0x8022 : 0x8027);
      const unsigned char expected = page < f.composedLength                   ? 0x3c
                                     : page < oldLength || f.directLength != 0 ? 0x11
                                                                               : 0;
      EXPECT_EQ(*at(to + page), expected);
      // The first and last byte of each page are checked, so a page moved or filled only in part
      // is noticed.
      EXPECT_EQ(*at(to + page + 0xfff), expected);
    }
    // Only a range that moved leaves an old place behind. Its pages must be marked released and
    // must also be gone from the host.
    if (to != BASE) {
      for (std::uint64_t page = BASE; page < BASE + oldLength; page += 0x1000) {
        EXPECT_EQ(subjectEntryAt(page), 0x7f2e);
        EXPECT_FALSE(hostPageExists(page));
      }
    }
    if (f.composedLength != 0) {
      // The last bytes of the new range belong to its last part: composed memory takes the store,
      // while the read-only file part faults.
      EXPECT_EQ(storeOutcome(to + f.newLength - 8), f.directLength == 0 ? 0 : 42);
    }
    // Each part: gone, then mapped.
    ASSERT_EQ(codeManager.calls.size(), f.composedLength != 0 && f.directLength != 0 ? 4u : 2u);
    EXPECT_EQ(codeManager.calls[0].kind, '-');
    EXPECT_EQ(codeManager.calls[0].first, BASE);
    EXPECT_EQ(codeManager.calls[1].kind, '+');
    EXPECT_EQ(codeManager.calls[1].first, to);
    EXPECT_EQ(codeManager.calls.back().last, to + f.newLength - 1);
    // The next case maps at BASE again, so both places are released. For a range grown in place
    // the second call meets pages that are already released, which is no error.
    release(to, f.newLength);
    release(BASE, oldLength);
  }
}

TEST_F(SubjectSpace, RemapMemoryRefusesWhatTheHostWould) {
  commit(BASE, 0x2000, true, true, false);
  codeManager.calls.clear();
  struct Case {
    std::uint64_t oldLength, newLength, newStart;
    MemoryMapError error;
  } cases[] = {
      {0x2000, 0x1000, BASE, 2},           // a shrink
      {0x2000, 0x3000, BASE + 0x1000, 2},  // onto its own pages
      {0x2000, 0x2000, 0xFFFFE000, 5},     // past the last usable page
  };
  for (const Case& c : cases) {
    MemoryMapError error = 0;
    EXPECT_EQ(Mapper::remapMemory(&context, BASE, c.oldLength, c.newLength, c.newStart, error), ~0ull);
    EXPECT_EQ(error, c.error);
  }
  // The refusals come before anything is changed: the old mapping keeps its entry, the last page
  // its initial one, and the code manager hears nothing.
  EXPECT_EQ(subjectEntryAt(BASE), 0x8022);
  EXPECT_EQ(subjectEntryAt(0xFFFFF000), 0x7f0e);
  EXPECT_TRUE(codeManager.calls.empty());
}

}  // namespace

}  // namespace mapperTest
