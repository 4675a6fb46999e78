/*
 * Checks how an environment is split into a subject list and a target list, how those lists become
 * arrays again, and how host pages are mapped, filled and released. The list tests hand an
 * Environment, which keeps its strings alive, to parseEnvironment and compare the resulting lists
 * or arrays, order included. Switches sets the two global string switches before such a parse and
 * puts the old values back afterwards. The mapping tests run once against real memory and once
 * against a recording layer, which has to be installed before the calls and taken out before it
 * goes out of scope.
 */
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../utilities/memoryManager/RecordingHostMemory.h"
#include "fuse/common/EnvVarManager.h"
#include "fuse/common/HostMappings.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"

namespace {

using EnvVar = AbstractEnvVarManager::EnvVar;
using EnvVarList = AbstractEnvVarManager::EnvVarList;
using Strings = std::vector<std::string>;

// Walks the nodes from the head, so a comparison with the result checks the order as well as the
// contents. A variable with a null value shows as "NAME=(null)" and stays distinct from an empty
// value, which shows as "NAME=".
Strings listed(const EnvVarList& list) {
  Strings pairs;
  for (LiteListNode<EnvVar*>* node = list.head; node != nullptr; node = node->next)
    pairs.push_back(std::string(node->item->name) + "=" +
                    (node->item->value != nullptr ? node->item->value : "(null)"));
  return pairs;
}

// Each string and the pointer array are separate new[] blocks owned by the caller. Only the first
// count slots are deleted, so the terminator and whatever a caller stored behind it are left
// alone.
void freeArray(char** array, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) delete[] array[i];
  delete[] array;
}

// The array of one list as strings; a missing terminator shows as a last "(no end)".
Strings arrayOf(const AbstractEnvVarManager& manager, bool target) {
  std::uint32_t count = 0;
  std::size_t bytes = 0;
  char** array = manager.createEnvironmentArray(target, 0, &count, &bytes);
  // The texts are copied here because the array is freed before the function returns.
  Strings texts(array, array + count);
  if (array[count] != nullptr) texts.push_back("(no end)");
  freeArray(array, count);
  return texts;
}

// The two string switches for one scope.
class Switches {
 public:
  // The initializer list saves the old pointers before the body overwrites them. The switches hold
  // the pointers themselves, so the texts passed in must live as long as this object; the string
  // literals of the tests do.
  Switches(const char* libraryPath, const char* preloadOverride)
      : savedLibraryPath(FU_LD_LIBRARY_PATH), savedPreloadOverride(FU_LD_PRELOAD_OVERRIDE) {
    FU_LD_LIBRARY_PATH = const_cast<char*>(libraryPath);
    FU_LD_PRELOAD_OVERRIDE = const_cast<char*>(preloadOverride);
  }
  ~Switches() {
    FU_LD_LIBRARY_PATH = savedLibraryPath;
    FU_LD_PRELOAD_OVERRIDE = savedPreloadOverride;
  }

 private:
  // Borrowed pointers, put back by the destructor and not freed.
  char* savedLibraryPath;
  char* savedPreloadOverride;
};

// An environment array over strings that outlive the manager reading it.
class Environment {
 public:
  // The parameter hides the member of the same name, hence this->entries: the pointers must lead
  // into the object's own copy, not into the caller's list. A short text may be stored inside its
  // std::string, so neither adding to entries later nor copying an Environment would keep the
  // pointers valid.
  explicit Environment(const Strings& entries) : entries(entries) {
    for (std::string& entry : this->entries) pointers.push_back(&entry[0]);
    // The list ends with a null pointer, as a process environment does.
    pointers.push_back(nullptr);
  }
  char** array() { return pointers.data(); }

 private:
  Strings entries;
  std::vector<char*> pointers;
};

TEST(EnvVarManager, SplitsAndFixesUpTheEnvironment) {
  // Each row gives an environment, the two switches (null for unset) and the lists expected from
  // it. In the first row VEXA_SUBJECT_B=2 loses its prefix and comes before A=1 in the subject
  // list, CPU, HOSTTYPE, MACHTYPE and VEXA_CFG_X stay in the target list only, and the target list
  // gains VEXA_LAUNCHED=YES. In a chained process only prefixed entries reach the subject list.
  const struct {
    const char* what;
    Strings environment;
    const char* libraryPath;
    const char* preloadOverride;
    Strings subject;
    Strings target;
    // False as soon as an entry of the environment has a name beginning with VEXA_LAUNCHED.
    bool firstProcess;
  } rows[] = {
      {"first process",
       {"A=1", "VEXA_CFG_X=2", "CPU=c", "HOSTTYPE=h", "MACHTYPE=m", "VEXA_SUBJECT_B=2"},
       nullptr,
       nullptr,
       {"B=2", "A=1"},
       {"A=1", "VEXA_CFG_X=2", "CPU=c", "HOSTTYPE=h", "MACHTYPE=m", "VEXA_LAUNCHED=YES"},
       true},
      {"chained process",
       {"A=1", "VEXA_LAUNCHED=1", "VEXA_SUBJECT_B=2", "CPU=c", "VEXA_SUBJECT_C=3"},
       nullptr,
       nullptr,
       {"B=2", "C=3"},
       {"A=1", "VEXA_LAUNCHED=1", "CPU=c"},
       false},
      {"any name beginning with VEXA_LAUNCHED chains",
       {"VEXA_LAUNCHEDX=1", "A=1"},
       nullptr,
       nullptr,
       {},
       {"VEXA_LAUNCHEDX=1", "A=1"},
       false},
      {"prefixed value with '=', entries without '=', prefixed wins",
       {"VEXA_SUBJECT_FOO=a=b", "NOEQUALS", "VEXA_SUBJECT_BARE", "FOO=plain"},
       nullptr,
       nullptr,
       {"FOO=a=b"},
       {"FOO=plain", "VEXA_LAUNCHED=YES"},
       true},
      {"library path overwritten in a first process",
       {"LD_LIBRARY_PATH=/old", "A=1"},
       "/x",
       nullptr,
       {"LD_LIBRARY_PATH=/x", "A=1"},
       {"LD_LIBRARY_PATH=/old", "A=1", "VEXA_LAUNCHED=YES"},
       true},
      {"library path kept in a chained process",
       {"VEXA_LAUNCHED=1", "VEXA_SUBJECT_LD_LIBRARY_PATH=/old"},
       "/x",
       nullptr,
       {"LD_LIBRARY_PATH=/old"},
       {"VEXA_LAUNCHED=1"},
       false},
      {"library path added in a chained process",
       {"VEXA_LAUNCHED=1", "VEXA_SUBJECT_A=1"},
       "/x",
       nullptr,
       {"A=1", "LD_LIBRARY_PATH=/x"},
       {"VEXA_LAUNCHED=1"},
       false},
      {"preload set", {"VEXA_LAUNCHED=1"}, nullptr, "o.so", {"LD_PRELOAD=o.so"}, {"VEXA_LAUNCHED=1"}, false},
      {"preload appended",
       {"VEXA_LAUNCHED=1", "VEXA_SUBJECT_LD_PRELOAD=a.so"},
       nullptr,
       "o.so",
       {"LD_PRELOAD=a.so o.so"},
       {"VEXA_LAUNCHED=1"},
       false},
      {"preload already holding the override",
       {"VEXA_LAUNCHED=1", "VEXA_SUBJECT_LD_PRELOAD=a.so o.so b"},
       nullptr,
       "o.so",
       {"LD_PRELOAD=a.so o.so b"},
       {"VEXA_LAUNCHED=1"},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The switches have to be set before the parse, whose result depends on them. The order of
    // declaration matters too: the manager is destroyed first, while the environment strings and
    // switch texts still exist.
    Switches switches(row.libraryPath, row.preloadOverride);
    Environment environment(row.environment);
    ProcessEnvVarManager manager;
    manager.parseEnvironment(environment.array());
    EXPECT_EQ(listed(manager.subjectList), row.subject);
    EXPECT_EQ(listed(manager.targetList), row.target);
    EXPECT_EQ(manager.firstProcess, row.firstProcess);
  }
}

TEST(EnvVarManager, EnvironmentArrayLeavesRoomAfterItsTerminator) {
  Environment environment({"A=1", "LONGER=value", "VEXA_SUBJECT_S=x"});
  ProcessEnvVarManager manager;
  manager.parseEnvironment(environment.array());
  // Both outputs start at 99, so a call that failed to set them would be noticed.
  std::uint32_t count = 99;
  std::size_t bytes = 99;
  // The 3 asks for three free slots behind the terminator; the returned count covers the variables
  // only.
  char** array = manager.createEnvironmentArray(true, 3, &count, &bytes);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(array[0], "A=1");
  EXPECT_STREQ(array[1], "LONGER=value");
  EXPECT_STREQ(array[2], "VEXA_LAUNCHED=YES");
  EXPECT_EQ(array[3], nullptr);
  // The byte total includes the NUL of each string: "A=1" takes 4, "LONGER=value" 13 and
  // "VEXA_LAUNCHED=YES" 18, together 35.
  EXPECT_EQ(bytes, 4u + 13u + 18u);
  // The caller's three slots follow the terminator.
  static char extra[] = "E=1";
  // With three variables the terminator is slot 3, so the extra slots are 4 to 6. Writing them
  // shows that they belong to the allocation, most clearly under a memory checker. The text is
  // static because freeArray does not delete these slots.
  for (int i = 4; i < 7; ++i) array[i] = extra;
  freeArray(array, count);
  // The same parse seen from the subject side: the prefixed entry leads and VEXA_LAUNCHED is
  // absent.
  EXPECT_EQ(arrayOf(manager, false), (Strings{"S=x", "A=1", "LONGER=value"}));

  // The prefix goes in front of the whole text, so a complete "NAME=value" entry works as well as
  // a bare name. The caller deletes the result.
  char* name = AbstractEnvVarManager::makeSubjectVariableName("PATH=/bin");
  EXPECT_STREQ(name, "VEXA_SUBJECT_PATH=/bin");
  delete[] name;
}

TEST(EnvVarManager, SetGetAndRemoveVariables) {
  ProcessEnvVarManager manager;
  EnvVarList& list = manager.subjectList;
  // The last argument says whether an existing value is replaced: the second call leaves "1"
  // standing, the third changes it to "2".
  AbstractEnvVarManager::setVariable(list, "A", "1", false);
  AbstractEnvVarManager::setVariable(list, "A", "2", false);
  EXPECT_STREQ(AbstractEnvVarManager::getVariable(list, "A"), "1");
  AbstractEnvVarManager::setVariable(list, "A", "2", true);
  EXPECT_STREQ(AbstractEnvVarManager::getVariable(list, "A"), "2");
  // The size counts the NUL, so the one-character value "2" has size 2.
  EXPECT_EQ(list.head->item->valueSize, 2u);
  EXPECT_EQ(AbstractEnvVarManager::getVariable(list, "B"), nullptr);

  // A null value counts as absent: setting the name appends a variable.
  static const char nullName[] = "N";
  // The closing numbers are the sizes of name and value with their NULs: 2 for "N" and 0 for the
  // null value.
  list.append(new EnvVar{nullName, false, nullptr, false, 2, 0});
  EXPECT_EQ(AbstractEnvVarManager::getVariable(list, "N"), nullptr);
  AbstractEnvVarManager::setVariable(list, "N", "v", false);
  EXPECT_STREQ(AbstractEnvVarManager::getVariable(list, "N"), "v");

  // Every variable of a name goes, wherever it stands.
  AbstractEnvVarManager::setVariable(list, "C", "3", false);
  // The list now reads A, N without a value, N=v, C. Appending a second A puts one at the head and
  // one at the tail, so a single removal has to relink both ends.
  static const char twice[] = "A";
  static const char lastValue[] = "last";
  list.append(new EnvVar{twice, false, lastValue, false, 2, 5});
  AbstractEnvVarManager::removeVariable(list, "A");
  EXPECT_EQ(listed(list), (Strings{"N=(null)", "N=v", "C=3"}));
  EXPECT_EQ(arrayOf(manager, false), (Strings{"N=v", "C=3"}));  // the null value is left out
  EXPECT_EQ(AbstractEnvVarManager::getVariable(list, "A"), nullptr);
  // C is the tail at this point, and after it both N nodes go, the one with the null value
  // included. The emptied list must have neither head nor tail, or a later append would link to a
  // deleted node.
  AbstractEnvVarManager::removeVariable(list, "C");
  AbstractEnvVarManager::removeVariable(list, "N");
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
}

TEST(EnvVarManager, PrintVariablesWritesBothLists) {
  Environment environment({"A=1", "VEXA_SUBJECT_B=2"});
  ProcessEnvVarManager manager;
  manager.parseEnvironment(environment.array());
  ::testing::internal::CaptureStdout();
  // Only output written between the start of the capture and the fetch below is compared. The
  // whole text has to match, so list order, headings and tabs all count.
  manager.printVariables();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "*** Subject variables (prefix VEXA_SUBJECT_): ***\n"
            "B\t= 2\n"
            "A\t= 1\n"
            "*** Target variables: ***\n"
            "A\t= 1\n"
            "VEXA_LAUNCHED\t= YES\n");
}

// execve, /proc environ and the crash report read the lists from any thread: a walk must
// not disturb another.
TEST(EnvVarManager, ThreadsBuildArraysAtOnce) {
  Strings entries;
  // The value is seven times the index, as in V3=21, so a string built from the wrong entry is
  // recognised.
  for (int i = 0; i < 40; ++i) entries.push_back("V" + std::to_string(i) + "=" + std::to_string(i * 7));
  Environment environment(entries);
  ProcessEnvVarManager manager;
  // The parse is finished before a thread starts; from then on the lists are only read.
  manager.parseEnvironment(environment.array());
  // Each thread counts into its own integer, which the test reads only after the join, so the test
  // itself adds no shared writes.
  auto builder = [&manager](int* incomplete) {
    for (int round = 0; round < 300; ++round) {
      std::uint32_t count = 0;
      std::size_t bytes = 0;
      char** array = manager.createEnvironmentArray(true, 0, &count, &bytes);
      // 41 is the 40 entries plus VEXA_LAUNCHED=YES. The count is tested first, so slot 41 is read
      // only when it exists.
      bool complete = count == 41 && array[41] == nullptr;
      for (std::uint32_t i = 0; complete && i < 40; ++i)
        complete = std::string(array[i]) == "V" + std::to_string(i) + "=" + std::to_string(i * 7);
      if (!complete) ++*incomplete;
      freeArray(array, count);
    }
  };
  int incompleteFirst = 0, incompleteSecond = 0;
  std::thread first(builder, &incompleteFirst);
  std::thread second(builder, &incompleteSecond);
  first.join();
  second.join();
  EXPECT_EQ(incompleteFirst, 0);
  EXPECT_EQ(incompleteSecond, 0);
}

// Goes through uintptr_t so that the 64-bit number has the width of a host pointer before it
// becomes one.
std::uint8_t* host(std::uint64_t address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

TEST(HostMappings, ZeroPagesAtAFreeLowAddress) {
  // A free place: reserved without replacing anything, then given back.
  const std::uint64_t address = 0x5a000000;
  // MAP_FIXED_NOREPLACE refuses a range that is already in use instead of replacing it, so the
  // test stops here rather than destroying a mapping of the process.
  ASSERT_EQ(mmap(host(address), 0x2000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
            host(address));
  ASSERT_EQ(munmap(host(address), 0x2000), 0);
  // The three flags are read, write and execute, in that order.
  ASSERT_TRUE(mapZeroPagesAt(address, 0x2000, true, true, false));
  // 0x1fff is the last byte of the second page, so the whole length was mapped and zeroed.
  EXPECT_EQ(host(address)[0x1fff], 0);
  // Four bytes from 0x10 are 0x10 to 0x13; the byte at 0x14 must stay zero.
  fillBytes(address + 0x10, 0x5c, 4);
  EXPECT_EQ(host(address)[0x13], 0x5c);
  EXPECT_EQ(host(address)[0x14], 0);
  EXPECT_EQ(unmapPages(address, 0x2000), 0);
}

TEST(HostMappings, CallsGoThroughTheHostLayer) {
  RecordingHostMemory layer(12);
  // The earlier layer is kept because the recorder lives on this stack frame and must be taken out
  // before the test returns.
  HostMemory* previous = useHostMemoryForTesting(&layer);
  // Only the low 32 bits of the address come back: 0x1234567000 becomes 0x34567000.
  EXPECT_EQ(mapLow32(0x1234567000ull, 0x1000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), 0x34567000u);
  EXPECT_TRUE(mapZeroPagesAt(0x40000000, 0x3000, true, false, true));
  EXPECT_EQ(mapZeroPagesAnywhere(0x1000, false, true, false), 0u);
  EXPECT_EQ(unmapPages(0x40000000, 0x1000), 0);
  EXPECT_EQ(remapPages(0x40001000, 0x1000, 0x2000, MREMAP_MAYMOVE | MREMAP_FIXED, 0x50000000), host(0x50000000));
  fillBytes(0x40002000, 0xab, 16);
  // The three entries follow the order of the calls above: mapLow32, mapZeroPagesAt,
  // mapZeroPagesAnywhere. The flags in words[0] show that MAP_FIXED accompanies the given address
  // and is missing where any place will do.
  std::vector<RecordingHostMemory::Call> maps = layer.named("mmap");
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ(maps[1].address, 0x40000000u);
  EXPECT_EQ(maps[1].argument, PROT_READ | PROT_EXEC);
  EXPECT_EQ(maps[1].words[0], static_cast<std::uint32_t>(MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED));
  EXPECT_EQ(maps[2].argument, PROT_WRITE);
  EXPECT_EQ(maps[2].words[0], static_cast<std::uint32_t>(MAP_PRIVATE | MAP_ANONYMOUS));
  ASSERT_EQ(layer.named("fill").size(), 1u);
  EXPECT_EQ(layer.named("fill")[0].argument, 0xab);
  EXPECT_EQ(layer.named("munmap").size(), 1u);

  // From here the recorder answers with errors: a failed mmap must come back as false, a failed
  // mremap as MAP_FAILED.
  layer.failWith("mmap", ENOMEM);
  EXPECT_FALSE(mapZeroPagesAt(0x40000000, 0x1000, true, true, false));
  layer.failWith("mremap", EINVAL);
  // Cleared first, so that the EINVAL seen below can only come from the failing call.
  errno = 0;
  EXPECT_EQ(remapPages(0x40001000, 0x1000, 0x2000, MREMAP_MAYMOVE, 0), MAP_FAILED);
  EXPECT_EQ(errno, EINVAL);
  useHostMemoryForTesting(previous);
}

}  // namespace
