// /proc/cpuinfo, version and osrelease as an i386 machine shows them, from fixture host
// files, and the translator's two information files.
#include <string>

#include <gtest/gtest.h>

#include "ProcFilesFixture.h"
#include "fuse/syscalls-Slinux/KernelRelease.h"
#include "fuse/syscalls-Slinux/ProcGeneratedText.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/TurnHolderCount.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// The host file paths, product labels and processor switches are globals that the tests overwrite,
// so this fixture saves them before each test and puts them back after it.
class ProcSystemInformation : public ProcFiles {
 protected:
  void SetUp() override {
    ProcFiles::SetUp();
    savedFiles = procHostFiles;
    savedLabels = productLabels;
    savedSwitches[0] = MMX_ENABLED;
    savedSwitches[1] = SSE_ENABLED;
    savedSwitches[2] = SSE2_ENABLED;
  }
  void TearDown() override {
    // The paths a test installs come from strings local to its body, which are gone by now, so the
    // saved values have to replace them before anything else reads a host file. The base fixture
    // is taken down last, in the reverse of the set-up order.
    procHostFiles = savedFiles;
    productLabels = savedLabels;
    MMX_ENABLED = savedSwitches[0];
    SSE_ENABLED = savedSwitches[1];
    SSE2_ENABLED = savedSwitches[2];
    ProcFiles::TearDown();
  }

  // The text is generated again at each call, so a test can change a switch or a path and call
  // this again to see the effect.
  std::string cpuinfo() { return contents([](int* length) { return ProcEmulation::getProcCpuinfoData(length); }); }

  ProcHostFiles savedFiles{};
  ProductLabels savedLabels{};
  bool savedSwitches[3] = {};
};

// The search moves on by one character after each match, so overlapping matches count: "\n\n"
// occurs twice in three newlines. A count of exactly four blank lines therefore also rules out a
// doubled one.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(ProcSystemInformation, CpuinfoHasOneBlockPerProcessorWithTheHostClock) {
  // The host file describes one processor while four are configured below, which shows that the
  // number of blocks comes from the configuration and not from the host file.
  const std::string host = "processor\t: 0\ncpu\t\t: POWER9\nclock\t\t: 1654.344000MHz\nrevision\t: 2.2\n";
  const std::string path = hostFile("cpuinfo", host);
  procHostFiles.cpuinfo = path.c_str();
  fuse.configuredProcessors = 4;
  MMX_ENABLED = true;
  SSE_ENABLED = true;
  SSE2_ENABLED = true;
  const std::string text = cpuinfo();
  EXPECT_EQ(occurrences(text, "processor\t: "), 4u);
  for (int processor = 0; processor < 4; ++processor)
    EXPECT_NE(text.find("processor\t: " + std::to_string(processor) + "\nvendor_id\t: Brannok Vexa\n"),
              std::string::npos);
  // One blank line ends each block, the last included, which the next check confirms.
  EXPECT_EQ(occurrences(text, "\n\n"), 4u);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
  EXPECT_NE(text.find("model name\t: Brannok Vexa\n"), std::string::npos);
  // The clock is taken from the host's "clock" line, without its unit, and shown with three
  // decimals: 1654.344000MHz gives 1654.344.
  EXPECT_NE(text.find("cpu MHz\t\t: 1654.344\n"), std::string::npos);
  // bogomips is twice the clock, 2 * 1654.344 = 3308.688, and closes the block.
  EXPECT_NE(text.find("bogomips\t: 3308.688\n\n"), std::string::npos);

  // Without a clock line, or without the file, the clock is 0.
  const std::string x86 = hostFile("cpuinfo-x86", "processor\t: 0\ncpu MHz\t\t: 2400.000\n");
  procHostFiles.cpuinfo = x86.c_str();
  EXPECT_FLOAT_EQ(ProcEmulation::getHostCpuClock(), 0.0f);
  EXPECT_NE(cpuinfo().find("cpu MHz\t\t: 0.000\n"), std::string::npos);
  // A missing cpuinfo is tolerated and gives a clock of 0, unlike a missing version file, which
  // ends the process.
  procHostFiles.cpuinfo = "/nonexistent/cpuinfo";
  EXPECT_NE(cpuinfo().find("bogomips\t: 0.000\n"), std::string::npos);
}

TEST_F(ProcSystemInformation, CpuinfoFlagsFollowTheProcessorSwitches) {
  procHostFiles.cpuinfo = "/nonexistent/cpuinfo";
  fuse.configuredProcessors = 1;
  // The fixed flags and each non-empty tail start with a space, so they join directly after the
  // colon and after each other.
  const std::string fixed = " fpu vme de pse tsc msr pae mce cx8 mtrr pge mca cmov pat pse36 clflush";
  // In these cases fxsr appears once when MMX or SSE is on, between mmx and sse, while SSE2 alone
  // does not bring it in.
  const struct {
    bool mmx, sse, sse2;
    const char* tail;
  } cases[] = {
      {false, false, false, ""},
      {true, false, false, " mmx fxsr"},
      {false, true, false, " fxsr sse"},
      {false, false, true, " sse2"},
      {true, true, true, " mmx fxsr sse sse2"},
  };
  for (const auto& c : cases) {
    MMX_ENABLED = c.mmx;
    SSE_ENABLED = c.sse;
    SSE2_ENABLED = c.sse2;
    // The pattern runs from the start of the flags line to the line after it, so an extra, missing
    // or reordered flag makes the search fail.
    EXPECT_NE(cpuinfo().find("\nflags\t\t:" + fixed + c.tail + "\nbogomips"), std::string::npos)
        << c.mmx << c.sse << c.sse2;
  }
}

// The release reads as uname shows it, in both files.
TEST_F(ProcSystemInformation, ReleaseIsCutAsUnameCutsIt) {
  const struct {
    const char* host;
    const char* shown;
  } cases[] = {
      {"6.5.0+", "6.5.0"},
      {"6.18.44-fc-v1607", "6.18.44"},
      {"2.6.27.19-5-ppc64", "2.6.27.19-5"},
      {"5.10.0-28", "5.10.0-28"},
  };
  for (const auto& c : cases) {
    const std::string host = c.host;
    // Checks the table against the shared cutting function first, which returns the number of
    // characters kept: 5 of the 6 in "6.5.0+".
    ASSERT_EQ(host.substr(0, keptReleaseLength(host.data(), host.size())), c.shown);
    const std::string version = hostFile("version", "Linux version " + host + " (builder@host) (gcc 12) #1 SMP\n");
    const std::string osrelease = hostFile("osrelease", host + "\n");
    procHostFiles.version = version.c_str();
    procHostFiles.osrelease = osrelease.c_str();
    // Just the release inside the line is shortened; the text around it has to come through
    // unchanged.
    EXPECT_EQ(contents([](int* length) { return ProcEmulation::getProcVersionData(length); }),
              std::string("Linux version ") + c.shown + " (builder@host) (gcc 12) #1 SMP\n");
    EXPECT_EQ(contents([](int* length) { return ProcEmulation::getProcSysKernelOsreleaseData(length); }),
              std::string(c.shown) + "\n");
  }
  // A configured release stands whole in the host's place.
  const std::string version = hostFile("version", "Linux version 6.1.0-18-686 (builder@host) (gcc 12) #1 SMP\n");
  const std::string osrelease = hostFile("osrelease", "6.1.0-18-686\n");
  procHostFiles.version = version.c_str();
  procHostFiles.osrelease = osrelease.c_str();
  char* saved = SUBJECT_KERNEL_RELEASE;
  // The cut would shorten this value to "2.6.27", since a letter follows the dash. Seeing it whole
  // shows that a configured release is not cut.
  SUBJECT_KERNEL_RELEASE = const_cast<char*>("2.6.27-old");
  EXPECT_EQ(contents([](int* length) { return ProcEmulation::getProcVersionData(length); }),
            "Linux version 2.6.27-old (builder@host) (gcc 12) #1 SMP\n");
  EXPECT_EQ(contents([](int* length) { return ProcEmulation::getProcSysKernelOsreleaseData(length); }),
            "2.6.27-old\n");
  // The fixture does not save this global, so the test restores it itself. The checks above are
  // EXPECT, which do not return early, so this line is reached when one fails.
  SUBJECT_KERNEL_RELEASE = saved;
}

TEST_F(ProcSystemInformation, AMissingSystemFileEndsTheTranslator) {
  procHostFiles.version = "/nonexistent/version";
  int length = 0;
  // The call runs in a child process, so its exit does not end the test run. The number in the
  // message is the host's errno, here ENOENT.
  EXPECT_EXIT(ProcEmulation::getProcVersionData(&length), ::testing::ExitedWithCode(1),
              "Cannot open target /nonexistent/version \\(2\\)");
  // A directory can be opened for reading but not read, so this reaches the second failure: the
  // open succeeds and the read gives EISDIR, 21.
  procHostFiles.osrelease = "/";
  EXPECT_EXIT(ProcEmulation::getProcSysKernelOsreleaseData(&length), ::testing::ExitedWithCode(1),
              "Could not read target / \\(21\\)");
}

TEST_F(ProcSystemInformation, InformationFilesHoldTheirLinesInOrder) {
  // The null second label leaves out the PBL line. The last label holds two lines without a final
  // newline, and the output supplies one.
  productLabels = {"1.2", nullptr, "i386-on-ppc64", "Build Time: today\nMake Flags: A=1"};
  EXPECT_EQ(contents([](int* length) { return ProcEmulation::getProcProductInfoShortData(length); }),
            "BL:\t1.2\nTAG:\ti386-on-ppc64\nBuild Time: today\nMake Flags: A=1\n");
  productLabels.secondBaseline = "0.9";
  EXPECT_EQ(contents([](int* length) { return ProcEmulation::getProcProductInfoShortData(length); }),
            "BL:\t1.2\nPBL:\t0.9\nTAG:\ti386-on-ppc64\nBuild Time: today\nMake Flags: A=1\n");

  productLabels.secondBaseline = nullptr;
  // Clears what earlier tests allocated; the MM_SUBJECT and MM_RATIO lines expected below hold
  // zero values.
  RangeMemoryManager::resetForTesting();
  const std::string text = contents([](int* length) { return ProcEmulation::getProcProductInfoData(length); });
  // Lines whose values depend on the host or the build are given by their label alone, the others
  // in full.
  const char* const heads[] = {"BL:\t\t1.2\n", "TAG:\t\ti386-on-ppc64\n", "MC:\t\t", "FP:\t\t", "MM_TRIGGER:\t",
                               "MM_TARGET:\t", "MM_EXCLUDED:\t", "MM_SUBJECT:\t0k\n", "MM_RATIO:\t0.000000\n",
                               "LE:\t\t", "LE_FAST:\t"};
  std::size_t at = 0;
  for (const char* head : heads) {
    // Each search starts after the previous find, so the loop checks the order of the lines as
    // well as their presence.
    const std::size_t found = text.find(head, at);
    ASSERT_NE(found, std::string::npos) << head << " in " << text;
    // A label has to start its line; otherwise "BL:" would also be found inside "PBL:".
    EXPECT_TRUE(found == 0 || text[found - 1] == '\n') << head;
    at = found + 1;
  }
  EXPECT_EQ(text.find("PBL"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("MC_TURN_HOLDERS"), std::string::npos);
}

TEST_F(ProcSystemInformation, TestBuildsThatCountTurnHoldersShowTheMostAtOnceLast) {
  RangeMemoryManager::resetForTesting();
  mostTurnHoldersAtOnce = 1;
  countTurnHolders = true;
  const std::string text = contents([](int* length) { return ProcEmulation::getProcProductInfoData(length); });
  // Both globals are put back before the first assertion, so a failing ASSERT cannot leave them
  // set for later tests.
  countTurnHolders = false;
  mostTurnHoldersAtOnce = 0;
  const std::size_t last = text.find("LE_FAST:\t");
  ASSERT_NE(last, std::string::npos) << text;
  // Compares everything after the LE_FAST line, so the count has to be there and nothing may
  // follow it.
  EXPECT_EQ(text.substr(text.find('\n', last) + 1), "MC_TURN_HOLDERS:\t1\n");
}

}  // namespace
