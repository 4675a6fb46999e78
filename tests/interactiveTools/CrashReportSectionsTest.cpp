#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interactiveTools/crashCatch/CrashCatch.h"
#include "interactiveTools/crashCatch/CrashCatchLinks.h"
#include "interactiveTools/crashCatch/ELFWriter.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/CallRing.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// What a section writes into the log, which is standard error here.
std::string logOf(const std::function<void()>& write) {
  char name[] = "/tmp/vexaSectionXXXXXX";
  const int file = mkstemp(name);
  const int saved = dup(2);
  dup2(file, 2);
  CrashCatch::output = true;
  write();
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buffer[4096];
  lseek(file, 0, SEEK_SET);
  ssize_t got;
  while ((got = read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  close(file);
  unlink(name);
  return text;
}

class Sections : public ::testing::Test {
 protected:
  void SetUp() override {
    context = new ThreadContext();
    context->initialise();
  }
  void TearDown() override { delete context; }
  ThreadContext* context = nullptr;
};

int failingLimit(int, struct rlimit*) {
  errno = EPERM;
  return -1;
}

TEST_F(Sections, ResourceLimitsAreListedOrTheirErrorSaid) {
  const std::string text = logOf([] { CrashCatch::writeResourceLimits(); });
  EXPECT_EQ(text.rfind("--- RLIMITS ---\nRLIM_INFINITY = -1\nRLIMIT_AS. cur ", 0), 0u) << text;
  const char* names[] = {"RLIMIT_AS.", "RLIMIT_CORE.", "RLIMIT_CPU.", "RLIMIT_DATA.", "RLIMIT_FSIZE.", "RLIMIT_NOFILE.",
                         "RLIMIT_RSS.", "RLIMIT_STACK."};
  std::size_t at = 0;
  for (const char* name : names) {
    at = text.find(std::string("\n") + name + " cur ", at);
    EXPECT_NE(at, std::string::npos) << name;
  }
  ScopedLink<decltype(CrashCatchLinks::readLimit)> failing(CrashCatchLinks::readLimit, &failingLimit);
  const std::string failed = logOf([] { CrashCatch::writeResourceLimits(); });
  EXPECT_NE(failed.find("O/S returned error for RLIMIT_CORE. errno=1\n"), std::string::npos) << failed;
}

TEST_F(Sections, TheCallRingsShowTheNewestCallFirst) {
  const struct {
    const char* what;
    std::vector<std::uint32_t> calls;
    const char* syscalls;
  } rows[] = {
      {"empty", {}, ""},
      {"not wrapped", {3, 4, 5},
       "--- Start of last syscalls ---\n0: syscall 5\n1: syscall 4\n2: syscall 3\n--- End of last syscalls ---\n\n"},
      {"wrapped", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       "--- Start of last syscalls ---\n0: syscall 12\n1: syscall 11\n2: syscall 10\n3: syscall 9\n4: syscall 8\n"
       "5: syscall 7\n6: syscall 6\n7: syscall 5\n8: syscall 4\n9: syscall 3\n--- End of last syscalls ---\n\n"},
  };
  for (const auto& row : rows) {
    lastSyscallsOfThread = CallRing();
    for (std::uint32_t call : row.calls) lastSyscallsOfThread.record(call);
    EXPECT_EQ(logOf([&] { CrashCatch::writeLastSyscalls(context); }), row.syscalls) << row.what;
  }
  // A failed openat keeps its whole number.
  lastErrorsOfThread = CallRing();
  EXPECT_EQ(logOf([&] { CrashCatch::writeLastErrors(context); }), "");
  lastErrorsOfThread.record(CallRing::failure(295, 2));
  lastErrorsOfThread.record(CallRing::failure(5, 13));
  EXPECT_EQ(logOf([&] { CrashCatch::writeLastErrors(context); }),
            "--- Start of last errors ---\n0: Syscall 5 Err# 13\n1: Syscall 295 Err# 2\n--- End of last errors ---\n\n");
}

TEST_F(Sections, DescriptorsAreNamedByTheirLinksOrUnknown) {
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::string text = logOf([] { CrashCatch::writeTargetFileDescriptors(); });
  EXPECT_NE(text.find(std::to_string(fd) + " -> /dev/null\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("--- Target File Descriptors ---\n", 0), 0u);
  close(fd);
}

TEST_F(Sections, TheMappingsAreCopiedInPiecesAndTheListingStopsAtUnreadableWords) {
  const std::string maps = logOf([] { CrashCatch::writeTargetMappings(); });
  EXPECT_EQ(maps.rfind("--- VMAs ---\n", 0), 0u);
  EXPECT_NE(maps.find("--- End of VMAs ---\n\n"), std::string::npos);

  // The last word of a readable page, then an unreadable page: 16 words end at ip.
  char* pages = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  for (int i = 0; i < 4096; ++i) pages[i] = static_cast<char>(i);
  mprotect(pages + 4096, 4096, PROT_NONE);
  const std::uint64_t ip = reinterpret_cast<std::uintptr_t>(pages) + 4096 + 8;
  const std::string listing = logOf([&] { CrashCatch::writeTargetCodeListing(ip); });
  char line[64];
  std::snprintf(line, sizeof line, "%p: fc fd fe ff\n", static_cast<void*>(pages + 4092));
  EXPECT_NE(listing.find(line), std::string::npos) << listing;
  std::snprintf(line, sizeof line, "%p: %p: ", static_cast<void*>(pages + 4096), static_cast<void*>(pages + 4100));
  EXPECT_NE(listing.find(line), std::string::npos) << listing;
  EXPECT_EQ(countOf(listing, ": "), 16u);
  munmap(pages, 8192);
}

TEST_F(Sections, SignalFiveIsUnknown) {
  EXPECT_STREQ(CrashCatch::signalName(5), "UNKNOWN");
  EXPECT_STREQ(CrashCatch::signalName(SIGBUS), "SIGBUS");
}

// The subject's stack for the frame walk: the test's own mapping at its subject addresses.
constexpr std::uint32_t STACK = 0x33000000;

std::uint64_t sameAddress(std::uint64_t address) { return address; }

void putWord(std::uint32_t address, std::uint32_t value) {
  std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST_F(Sections, TheFrameWalkStopsAtTheEndOfTheChainAfterAHundredFramesOrAtABadFrame) {
  void* got = mmap(reinterpret_cast<void*>(std::uintptr_t{STACK}), 0x10000, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(got, reinterpret_cast<void*>(std::uintptr_t{STACK}));
  RangeMemoryManager::resetAreaList();
  ScopedLink<decltype(ELFWriter::hostAddressOfSubject)> pages(ELFWriter::hostAddressOfSubject, &sameAddress);
  writeRegisterWord(context->registers, REG_ESP, STACK + 0x100);
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char* ends;
    int frames;
  } rows[] = {
      {"a zero saved EBP",
       [] {
         putWord(STACK + 0x100, STACK + 0x200);
         putWord(STACK + 0x104, 0x08048111);
         putWord(STACK + 0x200, 0);
         putWord(STACK + 0x204, 0x08048222);
       },
       "#2: 0x8048222\n--- End of subject stack dump ---\n\n", 2},
      {"a loop", [] {
         putWord(STACK + 0x100, STACK + 0x100);
         putWord(STACK + 0x104, 0x08048333);
       },
       "#100: 0x8048333\n--- End of subject stack dump ---\n\n", 100},
      {"an unreadable return address", [] {
         putWord(STACK + 0x100, 0x10);
         putWord(STACK + 0x104, 0x08048444);
       },
       "#2: 0x14 (corrupt frame, aborting backtrace)\n--- End of subject stack dump ---\n\n", 2},
  };
  for (const auto& row : rows) {
    row.arrange();
    writeRegisterWord(context->registers, REG_EBP, STACK + 0x100);
    const std::string text = logOf([&] { CrashCatch::writeSubjectFrameStack(context, nullptr); });
    EXPECT_EQ(text.rfind("--- Subject Frame Stack ---\n#0: (nil)\n#1: ", 0), 0u) << row.what << text;
    EXPECT_GE(text.size(), std::strlen(row.ends));
    EXPECT_EQ(text.substr(text.size() - std::strlen(row.ends)), row.ends) << row.what << text;
  }
  munmap(got, 0x10000);
}

TEST_F(Sections, AnUnreadableRegisterFileWordSaysBadAddressAndTheDumpGoesOn) {
  // A context whose register file ends on an unreadable page: its last words are bad.
  const std::string text = logOf([&] { CrashCatch::writeRegisterBankDump(context); });
  EXPECT_EQ(countOf(text, "\n"), CrashCatchLinks::ARB_REGISTERS + 3);
  ThreadContext* fake = reinterpret_cast<ThreadContext*>(0x10);
  const std::string bad = logOf([&] { CrashCatch::writeRegisterBankDump(fake); });
  EXPECT_EQ(countOf(bad, "(bad address)\n"), CrashCatchLinks::ARB_REGISTERS);
}

TEST_F(Sections, TheCodeDumpSaysWhyItHasNoDump) {
  X86VoskInterpreter* interpreter = context->interpreter;
  context->interpreter = nullptr;
  const std::string text = logOf([&] { CrashCatch::writeSubjectCodeDump(context, nullptr); });
  EXPECT_EQ(text, "Checking interpreter ...\nNot in interpreter, cannot give subject debug information\n"
                  "\tFP precision is 64bits\n");
  context->interpreter = interpreter;
}

}  // namespace
