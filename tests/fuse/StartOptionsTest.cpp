/*
 * Checks how the start of a program is read from its argument words and from the auxiliary vector
 * behind the environment. Each test builds a synthetic stack or a mutable argv, passes it to the
 * functions under test and compares the descriptor, the count of consumed words and the global
 * secureStart. That global outlives a call, so a test that expects it set must know what the call
 * before left in it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyntheticStartStack.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-linux26-Tppc64/AuxiliaryVector.h"
#include "fuse/vocabulary/SecureStart.h"

namespace {

using Stack = SyntheticStartStack;

// Gives the words the shape of a C argv, with a null pointer behind the last word. The pointers
// lead into this object's own strings, so texts must not change after construction and a copy
// would still point into the original.
struct Words {
  explicit Words(std::vector<std::string> words) : texts(std::move(words)) {
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

TEST(AuxiliaryVector, FoundBehindTheEnvironmentAndItsZeroWords) {
  for (int zeros : {0, 1, 3}) {
    Stack stack({"A=1", "B=2"}, {{Stack::AT_HWCAP_TYPE, 5}, {Stack::AT_ENTRY_TYPE, 0x1000}}, zeros);
    const AuxiliaryEntry* entry = auxiliaryVectorBehind(stack.envp());
    EXPECT_EQ(entry[0].type, Stack::AT_HWCAP_TYPE) << zeros;
    EXPECT_EQ(entry[0].value, 5u);
    EXPECT_EQ(entry[1].type, Stack::AT_ENTRY_TYPE);
    // Two entries were given, so the third is the AT_NULL entry that ends the vector.
    EXPECT_EQ(entry[2].type, 0u);
  }
  Stack empty({}, {{Stack::AT_SECURE_TYPE, 1}});
  EXPECT_EQ(auxiliaryVectorBehind(empty.envp())->type, Stack::AT_SECURE_TYPE);
}

// fd and consumed are compared only where found is true; secure is checked in each case.
struct ScanCase {
  std::vector<std::string> words;
  bool found;
  int fd;
  int consumed;
  bool secure;
};

TEST(StartOptions, ScanFindsTheFirstDescriptor) {
  // consumed counts the option words behind argv[0]: -s, 5 and -d7 give 3. Scanning stops at the
  // program's name, so a -d7 behind it is not seen, and -secure without a descriptor leaves
  // secureStart at 0.
  const ScanCase cases[] = {
      {{"vexa", "-s", "5", "-d7", "prog"}, true, 7, 3, false},
      {{"vexa", "-d7", "-secure", "prog"}, true, 7, 2, true},
      {{"vexa", "-secure", "-d7", "prog"}, true, 7, 2, true},
      {{"vexa", "-d7", "prog"}, true, 7, 1, false},
      {{"vexa", "prog", "-d7"}, false, 0, 0, false},
      {{"vexa", "-d-1", "-d4", "prog"}, true, 4, 2, false},  // -1 counts as not found
      {{"vexa", "-d3", "-d4", "prog"}, true, 3, 2, false},   // later -d words are skipped
      {{"vexa", "-argv0", "-d7", "prog"}, false, 0, 0, false},
      {{"vexa", "-s", "-d7", "prog"}, false, 0, 0, false},  // -s takes the next word
      {{"vexa", "-x", "-d12", "prog"}, true, 12, 2, false},
      {{"vexa"}, false, 0, 0, false},
      {{"vexa", "-secure", "prog"}, false, 0, 0, false},
  };
  for (const ScanCase& c : cases) {
    Words words(c.words);
    secureStart = 0;
    // No case expects -100, so a failed scan that wrote fd would show.
    int fd = -100, consumed = -100;
    EXPECT_EQ(BaseFuse::scanStartOptions(words.argc(), words.argv(), &fd, &consumed), c.found) << words.texts.size();
    if (c.found) {
      EXPECT_EQ(fd, c.fd);
      EXPECT_EQ(consumed, c.consumed);
    } else {
      EXPECT_EQ(fd, -100);
    }
    EXPECT_EQ(secureStart != 0, c.secure);
  }
}

TEST(StartOptions, ExecFdInTheAuxiliaryVectorWins) {
  Words words({"vexa", "-d7", "prog"});
  Stack execFd({"A=1"},
               {{Stack::AT_ENTRY_TYPE, 1}, {Stack::AT_EXECFD_TYPE, 0x100000009ULL}, {Stack::AT_SECURE_TYPE, 1}});
  int fd = -1, consumed = -1;
  secureStart = 0;
  EXPECT_TRUE(BaseFuse::findProgramDescriptor(words.argc(), words.argv(), execFd.envp(), &fd, &consumed));
  EXPECT_EQ(fd, 9);  // the low 32 bits
  // The -d7 word is present but not consumed, because the vector named the descriptor.
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(secureStart, 1);

  // AT_SECURE other than 1 is not secure.
  Stack notSecure({}, {{Stack::AT_EXECFD_TYPE, 3}, {Stack::AT_SECURE_TYPE, 2}});
  // secureStart is still 1 from the call before, so the 0 below shows that this call clears it.
  EXPECT_TRUE(BaseFuse::findProgramDescriptor(words.argc(), words.argv(), notSecure.envp(), &fd, &consumed));
  EXPECT_EQ(fd, 3);
  EXPECT_EQ(secureStart, 0);

  // Without AT_EXECFD the options are scanned, but only when AT_ENTRY is present.
  Stack entry({}, {{Stack::AT_ENTRY_TYPE, 1}});
  EXPECT_TRUE(BaseFuse::findProgramDescriptor(words.argc(), words.argv(), entry.envp(), &fd, &consumed));
  EXPECT_EQ(fd, 7);
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(secureStart, 0);
  Stack noEntry({}, {{Stack::AT_HWCAP_TYPE, 1}});
  fd = -5;
  EXPECT_FALSE(BaseFuse::findProgramDescriptor(words.argc(), words.argv(), noEntry.envp(), &fd, &consumed));
  EXPECT_EQ(fd, -5);

  // A plain start the kernel marks secure is secure, whether or not a descriptor is named.
  Words plain({"vexa", "/bin/prog"});
  Stack secure({}, {{Stack::AT_ENTRY_TYPE, 1}, {Stack::AT_SECURE_TYPE, 1}});
  EXPECT_FALSE(BaseFuse::findProgramDescriptor(plain.argc(), plain.argv(), secure.envp(), &fd, &consumed));
  EXPECT_EQ(secureStart, 1);
  // These words hold no -secure; the mark comes from the vector and survives the option scan.
  EXPECT_TRUE(BaseFuse::findProgramDescriptor(words.argc(), words.argv(), secure.envp(), &fd, &consumed));
  EXPECT_EQ(secureStart, 1);
  secureStart = 0;

  bool sawEntry = false;
  EXPECT_TRUE(BaseFuse::findExecFdInAuxv(execFd.envp(), &fd, &sawEntry));
  EXPECT_TRUE(sawEntry);
  // sawEntry is still true here, so the check below proves that the function writes false as well.
  EXPECT_FALSE(BaseFuse::findExecFdInAuxv(noEntry.envp(), &fd, &sawEntry));
  EXPECT_FALSE(sawEntry);
}

}  // namespace
