// The pieces of the subject process's start that stand on their own: the world roots and
// the working directory, the guard region above 4 GiB, the program break, the start's
// auxiliary entries and the alternate signal stack of a thread.
#include <elf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../utilities/memoryManager/RecordingHostMemory.h"
#include "WorldFixture.h"
#include "fuse/common/EnvVarManager.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "utilities/memoryManager/memoryMapper/HostMemory.h"

namespace {

// Each test runs with the world root switch pointing at the fixture's root and with PWD preset to
// a marker, calls startJailing, and then reads the results from the static world roots, the switch
// and PWD. That state and the working directory belong to the whole process, so TearDown puts the
// switch back and removes PWD, and the tests choose their own directory before a start.
class StartJailing : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    savedSwitch = SUBJECT_WORLD_ROOT;
    setSubjectWorldRootSwitch(root.c_str());
    // The marker tells a start that leaves PWD alone from one that writes it; the test with the
    // deleted directory depends on this.
    AbstractEnvVarManager::setVariable(envVarManager.subjectList, "PWD", "unset", true);
    makeDirectory("home/user");
  }
  void TearDown() override {
    SUBJECT_WORLD_ROOT = savedSwitch;
    AbstractEnvVarManager::removeVariable(envVarManager.subjectList, "PWD");
    WorldFixture::TearDown();
  }
  // A missing variable gets a text of its own, because building a std::string from a null pointer
  // is undefined.
  static std::string pwd() {
    const char* value = AbstractEnvVarManager::getVariable(envVarManager.subjectList, "PWD");
    return value != nullptr ? value : "(none)";
  }

  char* savedSwitch = nullptr;
  Fuse fuse;
};

TEST_F(StartJailing, PwdIsTheWorkingDirectoryAsTheSubjectSeesIt) {
  ASSERT_EQ(chdir(root.c_str()), 0);
  fuse.startJailing(true, "");
  EXPECT_EQ(pwd(), "") << "the root itself";
  EXPECT_EQ(std::string(BaseFuse::getWorldRoot(BaseFuse::CHROOT_WORLD_ROOT)), root);

  // PWD is the host path with the root taken off the front: root + "/home/user" becomes
  // "/home/user".
  ASSERT_EQ(chdir((root + "/home/user").c_str()), 0);
  fuse.startJailing(true, "");
  EXPECT_EQ(pwd(), "/home/user");

  // Outside the root, but the same directory as root + path: accepted as that path.
  char outsideName[] = "/tmp/vexa-outside-XXXXXX";
  ASSERT_NE(mkdtemp(outsideName), nullptr);
  const std::string outside = outsideName;
  makeDirectory("tmp");
  // The link's place is given relative to the root, hence substr(1) to drop the leading slash. A
  // directory /tmp/D then has a link at root/tmp/D leading to it, so both paths name one directory
  // and PWD keeps the path uncut.
  makeLink(outside, outside.substr(1));
  ASSERT_EQ(chdir(outside.c_str()), 0);
  fuse.startJailing(true, "");
  EXPECT_EQ(pwd(), outside);
  // Stepping out first keeps the process from being left in a directory that no longer exists,
  // where getcwd fails.
  ASSERT_EQ(chdir("/"), 0);
  rmdir(outside.c_str());
}

TEST_F(StartJailing, AnInvisibleWorkingDirectoryEndsTheStart) {
  char outsideName[] = "/tmp/vexa-invisible-XXXXXX";
  ASSERT_NE(mkdtemp(outsideName), nullptr);
  ASSERT_EQ(chdir(outsideName), 0);
  // The statement runs in a child process, so its exit leaves this process in the same directory
  // for the unchecked start below.
  EXPECT_EXIT(fuse.startJailing(true, ""), ::testing::ExitedWithCode(1),
              "\\[Error: 0005\\] Current working directory is not visible from the x86 World root\\. Please \"cd \"" +
                  root + "\"\" and try again\\.");
  fuse.startJailing(false, "");  // not checked: the start goes on
  EXPECT_EQ(pwd(), outsideName);
  ASSERT_EQ(chdir("/"), 0);
  rmdir(outsideName);
}

TEST_F(StartJailing, AnUnreadableWorkingDirectoryIsLoggedAndTheStartGoesOn) {
  makeDirectory("gone");
  ASSERT_EQ(chdir((root + "/gone").c_str()), 0);
  // Linux lets a process remove the directory it stands in; getcwd then fails with ENOENT, the 2
  // in the expected message.
  ASSERT_EQ(rmdir((root + "/gone").c_str()), 0);
  // The child turns what it finds in PWD into its exit code: 3 if the marker is still there, 4 if
  // it was overwritten. Buffers are flushed by hand because _exit does not do it.
  EXPECT_EXIT(
      {
        fuse.startJailing(true, "");
        std::fflush(nullptr);
        _exit(pwd() == "unset" ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "Current working directory appears to be inaccessible \\(getcwd sets errno to 2\\)");
}

TEST_F(StartJailing, TheChrootPathMustLieInTheWorld) {
  ASSERT_EQ(chdir(root.c_str()), 0);
  // Only the chroot root moves down to root/home; the base root stays where the switch put it.
  fuse.startJailing(false, (root + "/home").c_str());
  EXPECT_EQ(std::string(BaseFuse::getWorldRoot(BaseFuse::CHROOT_WORLD_ROOT)), root + "/home");
  EXPECT_EQ(std::string(BaseFuse::getWorldRoot(BaseFuse::BASE_WORLD_ROOT)), root);
  // root + "x/home" starts with the same characters as the root but lies in a sibling directory,
  // so a bare prefix comparison would wrongly accept it.
  EXPECT_EXIT(fuse.startJailing(false, (root + "x/home").c_str()), ::testing::ExitedWithCode(1),
              "chroot path is not within subject environment: " + root + "x/home");
}

TEST_F(StartJailing, ARelativeWorldRootLinkResolvesBesideTheLink) {
  makeDirectory("worlds/i386");
  // The link holds relative text, which counts from the directory the link is in. Taken from the
  // working directory set below, it would lead to root/worlds/i386/worlds/i386, which does not
  // exist.
  makeLink("worlds/i386", "current");
  const std::string link = root + "/current";
  setSubjectWorldRootSwitch(link.c_str());
  ASSERT_EQ(chdir((root + "/worlds/i386").c_str()), 0);
  fuse.startJailing(true, "");
  EXPECT_EQ(std::string(BaseFuse::getWorldRoot(BaseFuse::BASE_WORLD_ROOT)), root + "/worlds/i386");
  // The start also replaces the switch's own value with the resolved path, not just the stored
  // roots.
  EXPECT_EQ(std::string(SUBJECT_WORLD_ROOT), root + "/worlds/i386");
  EXPECT_EQ(pwd(), "");
}

// However the root is spelled, the start sees the one directory it names.
TEST_F(StartJailing, EverySpellingOfTheWorldRootStarts) {
  makeDirectory("x/W/home");
  makeLink("x/W", "link");
  const std::string world = root + "/x/W";
  for (const std::string& spelling : {root + "/x/./W", root + "/x/W/", root + "/link/", root + "//x//W//",
                                      root + "/x/W/home/..", root + "/link"}) {
    SCOPED_TRACE(spelling);
    // The switch must be set again in each round, since the previous start replaced it with the
    // resolved path.
    setSubjectWorldRootSwitch(spelling.c_str());
    ASSERT_EQ(chdir((world + "/home").c_str()), 0);
    fuse.startJailing(true, "");
    EXPECT_EQ(std::string(BaseFuse::getWorldRoot(BaseFuse::BASE_WORLD_ROOT)), world);
    EXPECT_EQ(std::string(BaseFuse::getWorldRoot(BaseFuse::CHROOT_WORLD_ROOT)), world);
    EXPECT_EQ(std::string(SUBJECT_WORLD_ROOT), world);
    EXPECT_EQ(pwd(), "/home");
  }
  ASSERT_EQ(chdir("/"), 0);
}

// The guard region: a layer that puts the mapping where it is told, or somewhere else, and
// says on standard error what it was given back.
class PlacingHostMemory : public RecordingHostMemory {
 public:
  explicit PlacingHostMemory(unsigned shift) : RecordingHostMemory(shift) {}
  // The base call comes first so that the request is recorded and a scripted failure can take
  // effect. A failure passes through unchanged, and a placeAt of zero leaves the base's answer
  // alone.
  void* map(std::uint64_t address, std::uint64_t length, int prot, int flags, int fd, std::uint64_t offset) override {
    void* answer = RecordingHostMemory::map(address, length, prot, flags, fd, offset);
    return answer == MAP_FAILED || placeAt == 0 ? answer : reinterpret_cast<void*>(placeAt);
  }
  // Calls recorded in a death test's child are lost to the parent, so the line on standard error
  // is what EXPECT_EXIT can match.
  int unmap(std::uint64_t address, std::uint64_t length) override {
    std::fprintf(stderr, "given back %llx %llu\n", static_cast<unsigned long long>(address),
                 static_cast<unsigned long long>(length));
    return RecordingHostMemory::unmap(address, length);
  }
  std::uint64_t placeAt = 0;
};

class HostLayerFixture : public ::testing::Test {
 protected:
  void SetUp() override { saved = useHostMemoryForTesting(&layer); }
  void TearDown() override { useHostMemoryForTesting(saved); }
  // This is initialised when the fixture is constructed, before SetUp swaps the layer, so the page
  // shift comes from the layer in force until then.
  PlacingHostMemory layer{hostMemory().pageShift()};
  HostMemory* saved = nullptr;
};

// If the guard call returns, the child exits with 0, so a start that carries on after a bad
// mapping fails the expected code 1.
void mapGuardInChild() {
  mapInaccessiblePageJustAbove32Bits();
  _exit(0);
}

TEST_F(HostLayerFixture, TheGuardRegionLiesExactlyAtFourGiB) {
  mapInaccessiblePageJustAbove32Bits();
  ASSERT_EQ(layer.named("mmap").size(), 1u);
  const RecordingHostMemory::Call call = layer.named("mmap")[0];
  EXPECT_EQ(call.address, ADDRESS_CROPPING_TRAP_START);
  EXPECT_EQ(call.length, 0x10000u);
  EXPECT_EQ(call.argument, PROT_NONE);
  // MAP_FIXED is absent, so the kernel may answer with another address and the caller has to
  // compare it with the one requested.
  EXPECT_EQ(call.words[0], static_cast<std::uint32_t>(MAP_PRIVATE | MAP_ANONYMOUS));
  EXPECT_TRUE(layer.named("munmap").empty());

  // The kernel took the address as a hint only: the mapping is given back and the start ends.
  layer.placeAt = 0x7f0000000000ull;
  // The whole 0x10000 bytes go back, printed as 65536 in decimal. The message is checked in a
  // second run because each EXPECT_EXIT takes one pattern.
  EXPECT_EXIT(mapGuardInChild(), ::testing::ExitedWithCode(1), "given back 7f0000000000 65536");
  EXPECT_EXIT(mapGuardInChild(), ::testing::ExitedWithCode(1),
              "Reached a section of a function which has not yet been implemented\\.");
  layer.placeAt = 0;
  layer.failWith("mmap", ENOMEM);
  EXPECT_EXIT(mapGuardInChild(), ::testing::ExitedWithCode(1),
              "Reached a section of a function which has not yet been implemented\\.");

  // The first mapping was made in this process and is still on record; those of the death tests
  // stayed in their children.
  layer.calls.clear();
  const bool savedSwitch = OPTIMISE_ADDRESS_CROPPING;
  OPTIMISE_ADDRESS_CROPPING = false;
  mapInaccessiblePageJustAbove32Bits();
  EXPECT_TRUE(layer.calls.empty()) << "no guard without address cropping";
  OPTIMISE_ADDRESS_CROPPING = savedSwitch;
}

TEST_F(HostLayerFixture, TheAlternateSignalStackReportsItsFailures) {
  layer.failWith("mmap", ENOMEM);
  EXPECT_EXIT(
      {
        ThreadContext* context = new ThreadContext();
        context->allocateAndUseAlternateTargetSignalStack();
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "Failed to allocate target signal stack");
  // A failed mprotect is only logged: code 3 is reached when the call returns, whereas the failed
  // mmap above ends the process with 1.
  layer.failWith("mprotect", EACCES);
  EXPECT_EXIT(
      {
        ThreadContext* context = new ThreadContext();
        context->allocateAndUseAlternateTargetSignalStack();
        std::fflush(nullptr);
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "Failed to set red-zones on target signal stack");
}

TEST(StartValues, TheBreakFollowsTheImage) {
  // The break is rounded up to 4 KiB: 0x0804a010 gives 0x0804b000, and an aligned start stays put.
  // For ET_DYN without an interpreter the result lies 0x80000000 higher: 0x70001234 rounds to
  // 0x70002000 and becomes 0xf0002000.
  struct Case {
    std::uint32_t breakStart;
    std::uint32_t elfType;
    bool hasInterpreter;
    std::uint64_t initialBreak;
  } const cases[] = {
      {0x0804a010, ET_EXEC, false, 0x0804b000},
      {0x0804b000, ET_EXEC, true, 0x0804b000},
      {0x70001234, ET_DYN, false, 0xf0002000},
      // A PIE program: the break follows its image.
      {0x70001234, ET_DYN, true, 0x70002000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(initialBreakOf(c.breakStart, c.elfType, c.hasInterpreter), c.initialBreak) << std::hex << c.breakStart;
}

TEST(StartValues, TheStartsAuxiliaryEntriesEndWithFreshRandomBytes) {
  AuxiliaryListPool pool;
  AuxiliaryList list(&pool);
  StartAuxiliaryValues values;
  values.programEntry = 0x08048080;
  values.interpreterBase = 0;
  values.phnum = 7;
  values.phdr = 0x08048034;
  values.secure = 1;
  appendStartAuxiliaryEntries(&list, values);
  std::vector<std::uint32_t> types;
  std::vector<std::uint64_t> entries;
  for (const LiteListNode<Auxiliary*>* node = list.head; node != nullptr; node = node->next) {
    types.push_back(node->item->type);
    entries.push_back(node->item->value);
  }
  // The order matters, as the checks below go by index: 3 is the size of a program header entry,
  // 11 the page size, 12 the secure flag and 13 the address of the random bytes.
  EXPECT_EQ(types, (std::vector<std::uint32_t>{9, 7, 5, 4, 3, 14, 13, 12, 11, 8, 17, 6, 23, 25, 0}));
  EXPECT_EQ(entries[0], 0x08048080u);
  EXPECT_EQ(entries[1], 0u);
  EXPECT_EQ(entries[2], 7u);
  EXPECT_EQ(entries[3], 32u);
  EXPECT_EQ(entries[4], 0x08048034u);
  EXPECT_EQ(entries[11], 4096u);
  EXPECT_EQ(entries[12], 1u);
  std::uint8_t first[16];
  // The bytes are copied out before the second list is built, so the comparison holds even if both
  // lists were to point at the same storage.
  std::memcpy(first, reinterpret_cast<const void*>(entries[13]), sizeof first);

  AuxiliaryList again(&pool);
  appendStartAuxiliaryEntries(&again, values);
  const Auxiliary* random = nullptr;
  for (const LiteListNode<Auxiliary*>* node = again.head; node != nullptr; node = node->next)
    if (node->item->type == AT_RANDOM) random = node->item;
  ASSERT_NE(random, nullptr);
  EXPECT_NE(std::memcmp(first, reinterpret_cast<const void*>(random->value), sizeof first), 0);
  for (AuxiliaryList* each : {&list, &again}) {
    // The items are deleted while the nodes can still be walked; clear() comes after that.
    for (LiteListNode<Auxiliary*>* node = each->head; node != nullptr; node = node->next) delete node->item;
    each->clear();
  }
}

}  // namespace
