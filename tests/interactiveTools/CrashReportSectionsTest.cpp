/*
 * Runs the CrashCatch section writers one at a time inside the test process and compares the text
 * they log with the text expected. logOf points descriptor 2 at a temporary file while a writer
 * runs and returns what landed there, so most checks work on plain strings. ScopedLink swaps
 * function pointers for local functions, which lets a test force a failing call, choose the
 * nearest block or read subject addresses as host addresses. Sections supplies a fresh
 * ThreadContext, and CodeDump adds a page of known bytes followed by an unreadable one. Call
 * rings, area list and subjectStarted outlive a test, so tests set them before use.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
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
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace crashReportSectionsTest {

namespace {

// The search resumes one character after the start of the last match, so overlapping matches count
// too: "aa" is found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// What a section writes into the log, which is standard error here.
std::string logOf(const std::function<void()>& write) {
  // mkstemp replaces the X's in place, so this must be a writable array; afterwards it holds the
  // real path that unlink needs.
  char name[] = "/tmp/vexaSectionXXXXXX";
  const int file = mkstemp(name);
  // Keeps the real standard error open under another number, since the dup2 below closes what
  // descriptor 2 refers to.
  const int saved = dup(2);
  dup2(file, 2);
  CrashCatch::output = true;
  write();
  // Standard error is put back before the text is read, and the duplicate is closed so that
  // repeated captures do not use up descriptors.
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buffer[4096];
  // Descriptor 2 was a duplicate of file and shared its offset, which now stands at the end of the
  // written text. Without the rewind the first read would return 0 and the result would be empty.
  lseek(file, 0, SEEK_SET);
  ssize_t got;
  while ((got = read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  close(file);
  unlink(name);
  return text;
}

// Each test gets its own initialised context, so register and interpreter changes do not reach the
// next test. The fixture owns the context; tests that take context->interpreter away keep the
// pointer and put it back before TearDown deletes the context.
class Sections : public ::testing::Test {
 protected:
  void SetUp() override {
    context = new ThreadContext();
    context->initialise();
  }
  void TearDown() override { delete context; }
  ThreadContext* context = nullptr;
};

// Has the signature of getrlimit and fails for whichever limit is asked. EPERM is 1 on Linux,
// which is where the "errno=1" in the expected text comes from.
int failingLimit(int, struct rlimit*) {
  errno = EPERM;
  return -1;
}

TEST_F(Sections, ResourceLimitsAreListedOrTheirErrorSaid) {
  const std::string text = logOf([] { CrashCatch::writeResourceLimits(); });
  // rfind with position 0 can only match at the very start, so this is a "starts with" check; the
  // tests below use the same form.
  EXPECT_EQ(text.rfind("--- RLIMITS ---\nRLIM_INFINITY = -1\nRLIMIT_AS. cur ", 0), 0u) << text;
  const char* names[] = {"RLIMIT_AS.", "RLIMIT_CORE.", "RLIMIT_CPU.", "RLIMIT_DATA.", "RLIMIT_FSIZE.", "RLIMIT_NOFILE.",
                         "RLIMIT_RSS.", "RLIMIT_STACK."};
  std::size_t at = 0;
  for (const char* name : names) {
    // Each search starts at the previous hit, so the limits must appear in the order of the array.
    // After a miss the position is npos and the remaining names fail as well.
    at = text.find(std::string("\n") + name + " cur ", at);
    EXPECT_NE(at, std::string::npos) << name;
  }
  // Installed only after the first capture, which needs the real limits.
  ScopedLink<decltype(CrashCatchLinks::readLimit)> failing(CrashCatchLinks::readLimit, &failingLimit);
  const std::string failed = logOf([] { CrashCatch::writeResourceLimits(); });
  EXPECT_NE(failed.find("O/S returned error for RLIMIT_CORE. errno=1\n"), std::string::npos) << failed;
}

// Checks both rings through their printed form: newest entry first, numbered from 0, and no output
// at all, not even the headings, for an empty ring.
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
    // The ring outlives a row, so each row starts from an empty one. The wrapped row records 12
    // calls and expects ten lines: calls 12 down to 3 remain, while 1 and 2 have been overwritten.
    lastSyscallsOfThread = CallRing();
    for (std::uint32_t call : row.calls) lastSyscallsOfThread.record(call);
    EXPECT_EQ(logOf([&] { CrashCatch::writeLastSyscalls(context); }), row.syscalls) << row.what;
  }
  // A failed openat keeps its whole number.
  lastErrorsOfThread = CallRing();
  EXPECT_EQ(logOf([&] { CrashCatch::writeLastErrors(context); }), "");
  // failure combines the call number and its error in one ring entry, and the writer must separate
  // them again. 295 does not fit in eight bits: cut to a byte it would print as 39.
  lastErrorsOfThread.record(CallRing::failure(295, 2));
  lastErrorsOfThread.record(CallRing::failure(5, 13));
  EXPECT_EQ(logOf([&] { CrashCatch::writeLastErrors(context); }),
            "--- Start of last errors ---\n0: Syscall 5 Err# 13\n1: Syscall 295 Err# 2\n--- End of last errors ---\n\n");
}

// A link that cannot be read: that of the descriptor named here.
std::string unreadableLink;
// Fails for the one path in unreadableLink and passes the others to the real readlink, so a single
// listing shows both a named and an unknown descriptor.
long failingReadLink(const char* path, char* buffer, unsigned long size) {
  if (unreadableLink == path) {
    errno = ENOENT;
    return -1;
  }
  return static_cast<long>(readlink(path, buffer, size));
}

TEST_F(Sections, DescriptorsAreNamedByTheirLinksOrUnknown) {
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  const int gone = open("/dev/null", O_RDONLY);
  ASSERT_GE(gone, 0);
  // failingReadLink compares whole strings, so this must be spelled exactly as the writer spells
  // the path; otherwise the real link would be read and "/dev/null" printed.
  unreadableLink = "/proc/self/fd/" + std::to_string(gone);
  ScopedLink<decltype(CrashCatchLinks::readLink)> links(CrashCatchLinks::readLink, &failingReadLink);
  const std::string text = logOf([] { CrashCatch::writeTargetFileDescriptors(); });
  // The leading newline ties the number to the start of a line, so descriptor 4 is not found
  // inside a line for descriptor 14.
  EXPECT_NE(text.find("\n" + std::to_string(fd) + " -> /dev/null\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n" + std::to_string(gone) + " -> unknown\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("--- Target File Descriptors ---\n", 0), 0u);
  close(fd);
  close(gone);
}

TEST_F(Sections, TheMappingsGoToTheLogInPiecesOfAtMost1007Bytes) {
  // Each write to the log is one packet here.
  int pair[2];
  // A sequenced-packet socket keeps the boundaries of each write, which a file or a pipe would
  // lose; the sizes of the single writes are what this test measures.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  // Nothing reads the other end until the writer has finished, so the whole listing has to fit in
  // the socket buffers or the write would block for ever.
  int bigger = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &bigger, sizeof bigger);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &bigger, sizeof bigger);
  // Enough mappings that the maps file is several pieces long.
  std::vector<void*> pages;
  // Alternating protections keep neighbouring anonymous mappings from being merged by the kernel,
  // so they add separate lines to the maps file instead of one long range.
  for (int i = 0; i < 64; ++i) {
    pages.push_back(mmap(nullptr, 4096, i % 2 == 0 ? PROT_READ : PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  const int saved = dup(2);
  dup2(pair[0], 2);
  CrashCatch::output = true;
  CrashCatch::writeTargetMappings();
  dup2(saved, 2);
  close(saved);
  // Descriptor 2 has already been restored, so this closes the last copy of the sending end. Only
  // then does recv return 0 after the final packet; with a copy still open the loop below would
  // wait for ever.
  close(pair[0]);
  std::vector<std::string> packets;
  // Well above 1007 bytes, because recv cuts a packet down to the buffer: an oversized piece has
  // to arrive with its size visible.
  char buffer[8192];
  ssize_t got;
  while ((got = recv(pair[1], buffer, sizeof buffer, 0)) > 0) packets.emplace_back(buffer, static_cast<std::size_t>(got));
  close(pair[1]);
  for (void* page : pages) munmap(page, 4096);
  // The heading, at least two pieces of the maps text and the closing line.
  ASSERT_GE(packets.size(), 4u);
  EXPECT_EQ(packets.front(), "--- VMAs ---\n");
  EXPECT_EQ(packets.back(), "--- End of VMAs ---\n\n");
  std::size_t full = 0;
  // The first and last packets are the heading and the closing line, so only those between them
  // are pieces of the maps file.
  for (std::size_t i = 1; i + 1 < packets.size(); ++i) {
    EXPECT_LE(packets[i].size(), 1007u);
    if (packets[i].size() == 1007) ++full;
  }
  // A piece of exactly 1007 bytes shows that the text is cut by size; writing line by line would
  // also satisfy the upper bound above.
  EXPECT_GE(full, 1u);
}

TEST_F(Sections, TheMappingsAreCopiedInPiecesAndTheListingStopsAtUnreadableWords) {
  const std::string maps = logOf([] { CrashCatch::writeTargetMappings(); });
  EXPECT_EQ(maps.rfind("--- VMAs ---\n", 0), 0u);
  EXPECT_NE(maps.find("--- End of VMAs ---\n\n"), std::string::npos);

  // The last word of a readable page, then an unreadable page: 16 words end at ip.
  char* pages = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  // Each byte holds the low byte of its offset, so the last word of the page, at offset 4092 or
  // 0xffc, reads fc fd fe ff.
  for (int i = 0; i < 4096; ++i) pages[i] = static_cast<char>(i);
  mprotect(pages + 4096, 4096, PROT_NONE);
  // Eight bytes into the second page, so the listing starts on readable words and crosses into
  // unreadable ones before it ends.
  const std::uint64_t ip = reinterpret_cast<std::uintptr_t>(pages) + 4096 + 8;
  const std::string listing = logOf([&] { CrashCatch::writeTargetCodeListing(ip); });
  char line[64];
  std::snprintf(line, sizeof line, "%p: fc fd fe ff\n", static_cast<void*>(pages + 4092));
  EXPECT_NE(listing.find(line), std::string::npos) << listing;
  // An unreadable word leaves its address and colon but neither bytes nor a newline, so the
  // addresses at offsets 4096 and 4100 follow each other on one line.
  std::snprintf(line, sizeof line, "%p: %p: ", static_cast<void*>(pages + 4096), static_cast<void*>(pages + 4100));
  EXPECT_NE(listing.find(line), std::string::npos) << listing;
  // Each word contributes one ": " whether or not it could be read, so 16 of them show that the
  // unreadable page did not cut the listing short.
  EXPECT_EQ(countOf(listing, ": "), 16u);
  munmap(pages, 8192);
}

TEST_F(Sections, SignalFiveIsUnknown) {
  // On Linux signal 5 is SIGTRAP, a real signal, but the expected name is still UNKNOWN.
  EXPECT_STREQ(CrashCatch::signalName(5), "UNKNOWN");
  EXPECT_STREQ(CrashCatch::signalName(SIGBUS), "SIGBUS");
}

// The subject's stack for the frame walk: the test's own mapping at its subject addresses.
constexpr std::uint32_t STACK = 0x33000000;

// Lets the writers read a subject address as the host address of the same number. It works because
// the fixtures map their memory at exactly the subject addresses they use.
std::uint64_t sameAddress(std::uint64_t address) { return address; }

// Stores the word byte by byte in the little-endian order of an i386 stack: 0x08048111 becomes 11
// 81 04 08. The address must already be mapped and writable.
void putWord(std::uint32_t address, std::uint32_t value) {
  std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST_F(Sections, TheFrameWalkStopsAtTheEndOfTheChainAfterAHundredFramesOrAtABadFrame) {
  // MAP_FIXED_NOREPLACE fails if something already occupies the range instead of silently
  // replacing it. An older kernel may treat the address as a mere hint, so the result is compared
  // with STACK itself and not just with MAP_FAILED.
  void* got = mmap(reinterpret_cast<void*>(std::uintptr_t{STACK}), 0x10000, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(got, reinterpret_cast<void*>(std::uintptr_t{STACK}));
  RangeMemoryManager::resetAreaList();
  ScopedLink<decltype(ELFWriter::hostAddressOfSubject)> pages(ELFWriter::hostAddressOfSubject, &sameAddress);
  writeRegisterWord(context->registers, REG_ESP, STACK + 0x100);
  // A frame is two words: the caller's saved EBP at EBP and the return address at EBP + 4. The
  // rows differ in where the saved EBP leads, which decides how the walk ends.
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char* ends;
    int frames;
  } rows[] = {
      {"a zero saved EBP",
       [] {
         // Frame 1 returns to 0x8048111 and links to STACK + 0x200; frame 2 returns to 0x8048222,
         // and its saved EBP of 0 ends the chain.
         putWord(STACK + 0x100, STACK + 0x200);
         putWord(STACK + 0x104, 0x08048111);
         putWord(STACK + 0x200, 0);
         putWord(STACK + 0x204, 0x08048222);
       },
       "#2: 0x8048222\n--- End of subject stack dump ---\n\n", 2},
      {"a loop", [] {
         // The saved EBP points at its own frame, so the chain has no end and only the limit of
         // 100 frames stops the walk.
         putWord(STACK + 0x100, STACK + 0x100);
         putWord(STACK + 0x104, 0x08048333);
       },
       "#100: 0x8048333\n--- End of subject stack dump ---\n\n", 100},
      {"an unreadable return address", [] {
         // The next frame would be at 0x10, so its return address is looked for at 0x14, where
         // nothing is mapped. The walk names that address and gives up.
         putWord(STACK + 0x100, 0x10);
         putWord(STACK + 0x104, 0x08048444);
       },
       "#2: 0x14 (corrupt frame, aborting backtrace)\n--- End of subject stack dump ---\n\n", 2},
  };
  for (const auto& row : rows) {
    // Every row rewrites both words at STACK + 0x100. The words the first row left at STACK +
    // 0x200 do no harm, since no later chain leads there.
    row.arrange();
    writeRegisterWord(context->registers, REG_EBP, STACK + 0x100);
    // No exception state is passed and frame 0 is expected as (nil); the walk proper starts at
    // frame 1 from the EBP register.
    const std::string text = logOf([&] { CrashCatch::writeSubjectFrameStack(context, nullptr); });
    EXPECT_EQ(text.rfind("--- Subject Frame Stack ---\n#0: (nil)\n#1: ", 0), 0u) << row.what << text;
    EXPECT_GE(text.size(), std::strlen(row.ends));
    EXPECT_EQ(text.substr(text.size() - std::strlen(row.ends)), row.ends) << row.what << text;
  }
  munmap(got, 0x10000);
  // A context whose words cannot be read has no stack to walk.
  ThreadContext* unreadable = reinterpret_cast<ThreadContext*>(0x10);
  // 0x10 lies in the unmapped first page, so reading the registers fails. The heading and closing
  // line must still appear around the message.
  EXPECT_EQ(logOf([&] { CrashCatch::writeSubjectFrameStack(unreadable, nullptr); }),
            "--- Subject Frame Stack ---\nCannot determine stack location\n--- End of subject stack dump ---\n\n");
}

TEST_F(Sections, AnUnreadableRegisterFileWordSaysBadAddressAndTheDumpGoesOn) {
  // A context whose register file ends on an unreadable page: its last words are bad.
  const std::string text = logOf([&] { CrashCatch::writeRegisterBankDump(context); });
  // One line for each register and three lines besides.
  EXPECT_EQ(countOf(text, "\n"), CrashCatchLinks::ARB_REGISTERS + 3);
  ThreadContext* fake = reinterpret_cast<ThreadContext*>(0x10);
  const std::string bad = logOf([&] { CrashCatch::writeRegisterBankDump(fake); });
  // Each register is read and reported separately, so a context that cannot be read at all gives
  // one "(bad address)" per register instead of ending the dump at the first.
  EXPECT_EQ(countOf(bad, "(bad address)\n"), CrashCatchLinks::ARB_REGISTERS);
}

TEST_F(Sections, TheCodeDumpSaysWhyItHasNoDump) {
  X86VoskInterpreter* interpreter = context->interpreter;
  // With neither a block nor an interpreter there is no address to dump from, so the expected text
  // has no code dump heading; the precision line is still written.
  context->interpreter = nullptr;
  const std::string text = logOf([&] { CrashCatch::writeSubjectCodeDump(context, nullptr); });
  EXPECT_EQ(text, "Checking interpreter ...\nNot in interpreter, cannot give subject debug information\n"
                  "\tFP precision is 64bits\n");
  context->interpreter = interpreter;
}

// The code dump reads the subject's code where the test maps it, at its subject address:
// two pages, the second unreadable.
constexpr std::uint32_t CODE = 0x34000000;

// Adds the code page for the dump tests. The page is mapped afresh for each test and unmapped
// afterwards, which the fixed address needs: a mapping left behind would make the next
// MAP_FIXED_NOREPLACE fail.
class CodeDump : public Sections {
 protected:
  void SetUp() override {
    Sections::SetUp();
    got = mmap(reinterpret_cast<void*>(std::uintptr_t{CODE}), 8192, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(got, reinterpret_cast<void*>(std::uintptr_t{CODE}));
    for (int i = 0; i < 4096; ++i) static_cast<std::uint8_t*>(got)[i] = static_cast<std::uint8_t>(i);
    mprotect(static_cast<char*>(got) + 4096, 4096, PROT_NONE);
    // The tests then set only the instruction pointer; everything else in the state reads as zero.
    std::memset(&state, 0, sizeof state);
    // A process-wide setting that the block test changes to 2 for one row, so each test starts
    // from 0.
    X87_PRECISION_TYPE = 0;
  }
  void TearDown() override {
    munmap(got, 8192);
    Sections::TearDown();
  }
  ExceptionState state;
  void* got = nullptr;
};

// A global because the link is a plain function pointer and cannot capture anything. Null stands
// for "no block near this ip", and tests that use fixtureBlock without setting it rely on finding
// null here.
BasicBlock* nearestFixtureBlock = nullptr;
const BasicBlock* fixtureBlock(std::uint64_t, ThreadContext*) { return nearestFixtureBlock; }

// "0x%08x: " and the word's bytes (each byte of the fixture page is its offset's low byte).
std::string codeLines(std::uint32_t from, std::uint32_t to) {
  std::string lines;
  // The end is inclusive: CODE + 0x100 to CODE + 0x140 gives 17 lines, the first being
  // "0x34000100: 00 01 02 03".
  for (std::uint32_t at = from; at <= to; at += 4) {
    char line[64];
    // CODE itself ends in a zero byte, so the address's low byte equals the offset's low byte that
    // SetUp stored there.
    const unsigned low = at & 0xff;
    std::snprintf(line, sizeof line, "0x%08x: %02x %02x %02x %02x\n", at, low, (low + 1) & 0xff, (low + 2) & 0xff,
                  (low + 3) & 0xff);
    lines += line;
  }
  return lines;
}

TEST_F(CodeDump, ABlockNearTheCrashNamesItselfAndTheDumpRunsFromItsStart) {
  ScopedLink<decltype(ELFWriter::hostAddressOfSubject)> pages(ELFWriter::hostAddressOfSubject, &sameAddress);
  ScopedLink<decltype(CrashCatchLinks::nearestBlock)> nearest(CrashCatchLinks::nearestBlock, &fixtureBlock);
  // With a block the dump runs from the block's start to 0x40 bytes past it. The last row starts 8
  // bytes before the unreadable page, so two words are printed and the third is "(bad address)".
  const struct {
    const char* what;
    std::uint32_t address;
    bool group;
    std::uint64_t tag;
    std::uint32_t precision;
    const char* form;
    std::string words;
  } rows[] = {
      // The precision is the block's own, whatever the thread's tag says now.
      {"a basic block made for 64 bits", CODE + 0x100, false, 0, 0, "BB", codeLines(CODE + 0x100, CODE + 0x140)},
      {"a group block made for 80 bits", CODE + 0x200, true, X86CompatibilityTag::F80, 0, "GB",
       codeLines(CODE + 0x200, CODE + 0x240)},
      // An unreadable word ends the dump.
      {"a block at the end of the readable page", CODE + 4096 - 8, false, 0, 2, "BB",
       codeLines(CODE + 4096 - 8, CODE + 4096 - 4) + "(bad address)\n"},
  };
  // Held at 80 bits for all rows, so the first row can print 64 bits only if the precision is
  // taken from the block's own tag.
  context->interruptedState.tag = X86CompatibilityTag(X86CompatibilityTag::F80);
  for (const auto& row : rows) {
    BasicBlock block(row.address);
    if (row.group) block.flags |= BasicBlockCommon::GROUP_BLOCK_CODE;
    block.compatibilityTag = X86CompatibilityTag(row.tag);
    // The block lives only for this pass of the loop, so the pointer has to be set anew in each
    // pass and cleared after the loop.
    nearestFixtureBlock = &block;
    X87_PRECISION_TYPE = row.precision;
    // Wider than 32 bits, as a host instruction pointer may be, so the message must print it
    // without cutting it.
    state.setNip(0x7000123456);
    const std::string text = logOf([&] { CrashCatch::writeSubjectCodeDump(context, &state); });
    char first[256];
    std::snprintf(first, sizeof first,
                  "Block most closely corresponding to ip 0x7000123456 is %s 0x%08x, which starts at 0x%08lx; "
                  "block* is %p.\n",
                  row.form, row.address, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(block.getTargetCodePtr())),
                  static_cast<void*>(&block));
    // The precision line follows the block's tag and the hybrid line follows X87_PRECISION_TYPE;
    // the two are independent, and the last row shows 64 bits together with hybrid mode.
    const std::string expected = std::string(first) +
                                 ((row.tag & X86CompatibilityTag::F80) != 0 ? "\tFP precision is 80bits\n"
                                                                             : "\tFP precision is 64bits\n") +
                                 (row.precision == 2 ? "\tFP Hybrid mode enabled\n" : "") +
                                 "--- Subject code dump ---\n" + row.words + "--- End of subject code dump ---\n\n";
    EXPECT_EQ(text, expected) << row.what;
  }
  nearestFixtureBlock = nullptr;
}

// Relies on nearestFixtureBlock being null. The dump then covers the 0x40 bytes before the
// interpreter's instruction and ends with the word at that instruction, so 0x34000080 gives the
// lines from 0x34000040 on.
TEST_F(CodeDump, WithoutABlockTheInterpretersLastInstructionEndsTheDump) {
  ScopedLink<decltype(ELFWriter::hostAddressOfSubject)> pages(ELFWriter::hostAddressOfSubject, &sameAddress);
  ScopedLink<decltype(CrashCatchLinks::nearestBlock)> nearest(CrashCatchLinks::nearestBlock, &fixtureBlock);
  ASSERT_NE(context->interpreter, nullptr);
  context->interpreter->instructionStart = CODE + 0x80;
  context->interpreter->runningTag = X86CompatibilityTag::F80;
  state.setNip(0x7000123456);
  const std::string text = logOf([&] { CrashCatch::writeSubjectCodeDump(context, &state); });
  EXPECT_EQ(text, "Checking interpreter ...\nInterpreter was last working on ip 0x34000080\n\tFP precision is 80bits\n"
                  "--- Subject code dump ---\n" +
                      codeLines(CODE + 0x40, CODE + 0x80) + "--- End of subject code dump ---\n\n");
  // Near address 0 the dump starts at 0 rather than wrap round.
  context->interpreter->instructionStart = 0x20;
  context->interpreter->runningTag = 0;
  // 0x20 less 0x40 would wrap to 0xffffffe0 in 32 bits. Starting at 0 instead, the dump meets an
  // unmapped word at once, which leaves "(bad address)" as its only line.
  EXPECT_EQ(logOf([&] { CrashCatch::writeSubjectCodeDump(context, &state); }),
            "Checking interpreter ...\nInterpreter was last working on ip 0x20\n\tFP precision is 64bits\n"
            "--- Subject code dump ---\n(bad address)\n--- End of subject code dump ---\n\n");
}

TEST_F(CodeDump, ABlockOrAContextThatCannotBeReadSaysSoAndNeverFaultsAgain) {
  ScopedLink<decltype(ELFWriter::hostAddressOfSubject)> pages(ELFWriter::hostAddressOfSubject, &sameAddress);
  ScopedLink<decltype(CrashCatchLinks::nearestBlock)> nearest(CrashCatchLinks::nearestBlock, &fixtureBlock);
  state.setNip(0x7000123456);
  // Not null, so the writer takes it for a block, yet reading it fails. It must report the address
  // and then fall back to the interpreter as if no block had been found.
  nearestFixtureBlock = reinterpret_cast<BasicBlock*>(0x10);
  X86VoskInterpreter* interpreter = context->interpreter;
  context->interpreter = nullptr;
  EXPECT_EQ(logOf([&] { CrashCatch::writeSubjectCodeDump(context, &state); }),
            "Block most closely corresponding to ip 0x7000123456 is at 0x10: (bad address)\nChecking interpreter ...\n"
            "Not in interpreter, cannot give subject debug information\n\tFP precision is 64bits\n");
  context->interpreter = interpreter;
  // Frame 0 then comes from the interpreter.
  interpreter->instructionStart = 0x08048123;
  // Keeps the frame walk from following a leftover frame pointer; the check below looks only at
  // frame 0.
  writeRegisterWord(context->registers, REG_EBP, 0);
  const std::string frames = logOf([&] { CrashCatch::writeSubjectFrameStack(context, &state); });
  EXPECT_EQ(frames.rfind("--- Subject Frame Stack ---\n#0: 0x8048123\n", 0), 0u) << frames;

  // A context that cannot be read has no interpreter to ask and no stack to walk.
  ThreadContext* unreadable = reinterpret_cast<ThreadContext*>(0x10);
  // Takes the bad block out of the way, so that the messages below come from the unreadable
  // context alone. It also leaves the global null for later tests.
  nearestFixtureBlock = nullptr;
  EXPECT_EQ(logOf([&] { CrashCatch::writeSubjectCodeDump(unreadable, &state); }),
            "Checking interpreter ...\nNot in interpreter, cannot give subject debug information\n"
            "\tFP precision is 64bits\n");
  EXPECT_EQ(logOf([&] { CrashCatch::writeSubjectFrameStack(unreadable, &state); }),
            "--- Subject Frame Stack ---\nCannot determine stack location\n--- End of subject stack dump ---\n\n");
}

// A small i386 program file: one load segment at 0x08048000 and a symbol table with two
// functions and an object.
std::string writeFixtureProgram() {
  // Zero filling supplies what is never written: the null symbol at the start of the symbol table
  // and the null section header, both of which ELF requires.
  std::vector<std::uint8_t> file(0x400, 0);
  auto put16 = [&](std::size_t at, std::uint32_t value) {
    file[at] = static_cast<std::uint8_t>(value);
    file[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  // The numbers are the offsets of the names within each table, as the symbols and section headers
  // below refer to them. sizeof counts the literal's closing zero, so the last name is terminated
  // in the file too.
  const char strings[] = "\0main\0helper\0data_obj";       // 1, 6, 13
  const char names[] = "\0.symtab\0.strtab\0.shstrtab";   // 1, 9, 17
  // The parts must not overlap: four symbols of 16 bytes end at 0x140, before the strings at
  // 0x180, and four section headers of 40 bytes end at 0x2a0, within the 0x400 bytes of the file.
  constexpr std::size_t SYMTAB = 0x100, STRTAB = 0x180, SHSTRTAB = 0x1c0, SECTIONS = 0x200;
  const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(file.data(), ident, sizeof ident);
  // Type 2 and machine 3 make this an i386 executable. It is entered at 0x08048100, where main is
  // placed below, and its program header follows the 52-byte ELF header directly.
  put16(16, 2);
  put16(18, 3);
  put32(20, 1);
  put32(24, 0x08048100);
  put32(28, 52);
  put32(32, SECTIONS);
  put16(40, 52);
  put16(42, 32);
  put16(44, 1);
  put16(46, 40);
  put16(48, 4);
  put16(50, 3);
  // The load segment.
  put32(52, 1);
  // The segment maps the whole file from offset 0 to 0x08048000, readable and executable, so an
  // address in the file is its offset plus 0x08048000.
  put32(56, 0);
  put32(60, 0x08048000);
  put32(64, 0x08048000);
  put32(68, 0x400);
  put32(72, 0x400);
  put32(76, 5);
  put32(80, 0x1000);
  // The symbols after the null one: name, value, size, info (binding << 4 | type), section.
  const std::uint32_t symbols[][4] = {{1, 0x08048100, 0x40, 0x12}, {6, 0x08048080, 0x20, 0x12}, {13, 0x08048110, 4, 0x11}};
  for (int i = 0; i < 3; ++i) {
    // i + 1 steps over the null symbol, which stays zero.
    const std::size_t at = SYMTAB + 16 * (i + 1);
    put32(at, symbols[i][0]);
    put32(at + 4, symbols[i][1]);
    put32(at + 8, symbols[i][2]);
    // 0x12 is a global function and 0x11 a global object; this type is what lets the lookup pass
    // over data_obj.
    file[at + 12] = static_cast<std::uint8_t>(symbols[i][3]);
    put16(at + 14, 1);
  }
  std::memcpy(file.data() + STRTAB, strings, sizeof strings);
  std::memcpy(file.data() + SHSTRTAB, names, sizeof names);
  // Section headers: null, .symtab, .strtab, .shstrtab (name, type, flags, address, offset,
  // size, link, info, alignment, entry size).
  const std::uint32_t sections[][10] = {{1, 2, 0, 0, SYMTAB, 64, 2, 1, 4, 16},
                                        {9, 3, 0, 0, STRTAB, sizeof strings, 0, 0, 1, 0},
                                        {17, 3, 0, 0, SHSTRTAB, sizeof names, 0, 0, 1, 0}};
  for (int i = 0; i < 3; ++i) {
    // Each header is ten 32-bit fields, so field k lies 4 * k bytes into it. The symbol table's
    // link of 2 is the index of .strtab, where its names are, and its size of 64 covers all four
    // symbols.
    for (int k = 0; k < 10; ++k) put32(SECTIONS + 40 * (i + 1) + 4 * k, sections[i][k]);
  }
  char name[] = "/tmp/vexaProgramXXXXXX";
  const int fd = mkstemp(name);
  // An EXPECT, because gtest's fatal ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);
  // The array is copied into the returned string, so the path outlives this function. The caller
  // must unlink the file.
  return name;
}

TEST_F(Sections, TheSymbolTextNamesTheNearestFunctionBelowTheAddressInTheFile) {
  const std::string program = writeFixtureProgram();
  // The lookup turns the address into one of the file's own: 0x4000011c less the base 0x40000000
  // is 0x11c, hence 0x0804811c, which is main + 0x1c. data_obj at 0x08048110 is nearer but not a
  // function. 0x10 into the mapping lies below helper, so only the offset is printed.
  const struct {
    const char* what;
    std::uint32_t address;
    std::uint32_t fileBase;
    const char* symbol;
  } rows[] = {
      // The object nearer below does not count.
      {"at the file's own addresses", 0x0804811c, 0x08048000, "(main+0x1c)"},
      {"mapped elsewhere", 0x4000011c, 0x40000000, "(main+0x1c)"},
      {"the other function", 0x08048084, 0x08048000, "(helper+0x4)"},
      {"below every function", 0x40000010, 0x40000000, "+0x10"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(logOf([&] { CrashCatch::writeSymbolForAddress(program.c_str(), row.address, row.fileBase); }),
              " [" + program + row.symbol + "]")
        << row.what;
  }
  // A file that cannot be read: the offset into the mapping.
  EXPECT_EQ(logOf([&] { CrashCatch::writeSymbolForAddress("/nonexistent/prog", 0x08048123, 0x08048000); }),
            " [/nonexistent/prog+0x123]");
  unlink(program.c_str());
}

TEST_F(Sections, TheSubjectMemoryMapNamesEachAreasKind) {
  RangeMemoryManager::resetAreaList();
  // A type of 0 is UNKNOWN, and type 5, which sets two kind bits at once, matches no single kind
  // and is printed as a number. Only the rows with a file name expect one after the kind.
  const struct {
    MemoryMapType type;
    bool read, write, execute;
    const char* name;
    const char* line;
  } rows[] = {
      {0, true, false, false, nullptr, "[0x10000000->0x10001000][0x1000] r-- UNKNOWN\n"},
      {1, true, true, false, nullptr, "[0x10002000->0x10003000][0x1000] rw- Stack\n"},
      {2, true, false, true, "/bin/prog", "[0x10004000->0x10006000][0x2000] r-x Elf '/bin/prog'\n"},
      {4, true, true, false, nullptr, "[0x10007000->0x10008000][0x1000] rw- Heap\n"},
      {8, true, false, true, "/lib/libc.so.6", "[0x10009000->0x1000a000][0x1000] r-x LIBRARY '/lib/libc.so.6'\n"},
      {16, false, false, true, nullptr, "[0x1000b000->0x1000c000][0x1000] --x TEXT\n"},
      {32, true, true, false, nullptr, "[0x1000d000->0x1000e000][0x1000] rw- DATA\n"},
      {128, false, false, false, nullptr, "[0x1000f000->0x10010000][0x1000] --- Reservation\n"},
      {256, false, false, false, nullptr, "[0x10011000->0x10012000][0x1000] --- LMMarker\n"},
      {5, true, false, false, nullptr, "[0x10013000->0x10014000][0x1000] r-- ??? (type 5)\n"},
      // The locking and reservation bits are no kind of their own.
      {MEMORY_MAP_HEAP | MEMORY_MAP_LOCKED | MEMORY_MAP_NORESERVE, true, true, false, nullptr,
       "[0x10015000->0x10016000][0x1000] rw- Heap\n"},
  };
  std::string expected = "--- Start of subject memory maps ---\n\n--- Dumping maps ---\n";
  std::uint32_t start = 0x10000000;
  for (const auto& row : rows) {
    // Only the Elf row is two pages long, so one line shows a length other than 0x1000.
    const std::uint32_t length = row.name != nullptr && row.type == 2 ? 0x2000 : 0x1000;
    RangeMemoryManager::recordMappingInRange(start, length, row.read, row.write, row.execute, row.type, false, row.name,
                                             0, 0, -1, 0);
    expected += row.line;
    // Leaves a page free after each area so that no two adjoin. The start addresses in the
    // expected lines depend on this step, so adding a row in the middle shifts all those after it.
    start += length + 0x1000;
  }
  expected += "--- end maps ---\n--- End of subject memory maps ---\n\n";
  EXPECT_EQ(logOf([] { CrashCatch::writeSubjectMemoryMaps(); }), expected);
}

// The static report is written once per process, so the first capture here must also be the
// process's first status report; an earlier one elsewhere would leave its headings out.
TEST_F(Sections, TheStaticReportComesOnceAndTheStatusReportEveryTime) {
  RangeMemoryManager::resetAreaList();
  lastSyscallsOfThread = CallRing();
  // An empty ring prints no heading, and the heading of the last syscalls is looked for below, so
  // one call is recorded.
  lastSyscallsOfThread.record(4);
  subjectStarted = false;
  const std::string first = logOf([&] { CrashCatch::writeStatusReport(context); });
  // Without a context and with the subject not started, the report must leave out the parts that
  // describe a thread.
  const std::string second = logOf([&] { CrashCatch::writeStatusReport(nullptr); });
  subjectStarted = true;
  const std::string started = logOf([&] { CrashCatch::writeStatusReport(context); });
  subjectStarted = false;

  const char* staticHeadings[] = {"\n--- STATIC REPORT ---\n", "\n--- Brannok Vexa information ---\n",
                                  "--- Start of translator info ---\n", "--- Machine information ---\n",
                                  "--- Arguments ---\n", "--- Environment ---\n", "--- RLIMITS ---\n",
                                  "\n--- END STATIC REPORT ---\n"};
  const char* statusHeadings[] = {"\n--- STATUS REPORT ---\n", "--- Target File Descriptors ---\n", "--- VMAs ---\n"};
  const char* contextHeadings[] = {"--- Start of last syscalls ---\n", "--- Subject integer ARB dump from "};
  // The position carries over all three loops, so the first report must hold static, status and
  // context headings in this order. A miss leaves it unchanged, so one absent heading does not
  // make the later ones fail.
  std::size_t at = 0;
  for (const char* heading : staticHeadings) {
    const std::size_t found = first.find(heading, at);
    EXPECT_NE(found, std::string::npos) << heading << first;
    if (found != std::string::npos) at = found;
  }
  for (const char* heading : statusHeadings) {
    const std::size_t found = first.find(heading, at);
    EXPECT_NE(found, std::string::npos) << heading;
    if (found != std::string::npos) at = found;
    EXPECT_EQ(countOf(second, heading), 1u) << heading;
    EXPECT_EQ(countOf(started, heading), 1u) << heading;
  }
  for (const char* heading : contextHeadings) {
    const std::size_t found = first.find(heading, at);
    EXPECT_NE(found, std::string::npos) << heading;
    if (found != std::string::npos) at = found;
    // Without a context and before the start, nothing of a thread.
    EXPECT_EQ(countOf(second, heading), 0u) << heading;
  }
  // The closing line is 26 characters long with its newline, so this compares the very end of the
  // report.
  EXPECT_EQ(first.substr(first.size() - 26), "--- END STATUS REPORT ---\n");
  // Once only.
  for (const std::string& later : {second, started}) {
    // The closing "END STATIC REPORT" contains the same words, so a count of 0 rules out both of
    // its lines.
    EXPECT_EQ(countOf(later, "STATIC REPORT"), 0u);
    EXPECT_EQ(later.rfind("\n--- STATUS REPORT ---\n", 0), 0u) << later;
  }
  // The subject's memory map from the start on.
  EXPECT_EQ(countOf(first, "--- Start of subject memory maps ---"), 0u);
  EXPECT_EQ(countOf(started, "--- Start of subject memory maps ---"), 1u);
}

}  // namespace

}  // namespace crashReportSectionsTest
