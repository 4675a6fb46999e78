/*
 * Checks how an interpreted instruction's bytes are fetched through a buffer of aligned eight-byte
 * chunks. begin() resets the decoder at an address without loading anything; each fetch then loads
 * whatever chunks it still needs, and a further chunk brings a re-read of an earlier one to notice
 * changed code. Changed code, a sixteenth byte and a page without execute permission all abandon
 * the fetch and restart at the instruction's first address, which the tests catch with
 * catchRestart, while an unreadable page raises a host fault, caught with catchFault. After a
 * restart, begin() has to be called again before fetching.
 */
#include <sys/mman.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "interpreter/Sx86/InstructionFetchBuffer.h"
#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "utilities/common/StaticLock.h"
#include "utilities/memoryManager/common/PageMap.h"

using interpbench::Bench;
using interpbench::FaultRecord;
using interpbench::RaisedSignal;
using interpbench::RecordingMechanism;

namespace {

constexpr std::uint32_t CODE = 0x20000000;
constexpr std::uint32_t GUARD = CODE + 0x1000;  // PROT_NONE page after the code page

class FetchBuffer : public ::testing::Test {
 protected:
  FetchBuffer() {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(GUARD, 1, PROT_NONE);
    // Seven is odd, so any 256 neighbouring bytes all differ, and a fetch from a slightly wrong
    // offset gives a wrong value.
    for (std::uint32_t i = 0; i < 0x1000; ++i) Bench::host(CODE)[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // A recognisable tag that the restart checks look for later. It also leaves the code size at
    // 32 bits.
    bench.interpreter->runningTag = 0x80;
  }
  InstructionFetchBuffer& buffer() { return bench.interpreter->fetchBuffer; }
  // Starts an instruction at `address` the way the block loop does.
  X86NInstruction<InstructionFetchBuffer>* begin(std::uint32_t address) {
    return beginInterpretedInstruction(bench.interpreter, address);
  }
  // Reads host memory directly, past the buffer, so it shows the current byte even when the buffer
  // still holds an older one.
  static std::uint32_t byte(std::uint32_t address) { return Bench::host(address)[0]; }
  static std::uint32_t littleEndian(std::uint32_t address, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | byte(address + i);
    return value;
  }

  Bench bench;
};

TEST_F(FetchBuffer, valuesAreLittleEndianWithinAndAcrossChunks) {
  struct Case {
    std::uint32_t start;
    std::uint32_t offset;  // of the fetch from the start
    int bytes;
  } cases[] = {
      {0x100, 0, 1},  {0x107, 0, 1}, {0x107, 1, 1},  // last byte of chunk 0, first of chunk 1
      {0x100, 6, 4},                                 // two bytes of chunk 0, two of chunk 1
      {0x100, 4, 4},                                 // the upper half of chunk 0
      {0x100, 0, 4},  {0x106, 5, 4}, {0x103, 4, 4},  // aligned in chunk 1, unaligned in chunk 1
      {0x100, 7, 2},  {0x100, 6, 2}, {0x105, 2, 2},  // across, upper quarter, odd in one chunk
      {0x107, 11, 4},                                // the last bytes of a 15-byte instruction
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.start << "+" << c.offset << " " << c.bytes);
    // Each case begins afresh, so its chunks are loaded again and not left over from the case
    // before.
    ASSERT_NE(begin(CODE + c.start), nullptr);
    std::uint32_t at = CODE + c.start + c.offset;
    std::uint32_t got = c.bytes == 1 ? buffer().fetch8(at) : c.bytes == 2 ? buffer().fetch16(at) : buffer().fetch32(at);
    EXPECT_EQ(got, littleEndian(at, c.bytes));
  }
}

TEST_F(FetchBuffer, aFetchLoadsEveryChunkUpToItsLastByte) {
  ASSERT_NE(begin(CODE + 0x107), nullptr);
  // The base is the start rounded down to eight bytes, so 0x107 is the last byte of chunk 0 and a
  // one-byte fetch there needs one chunk.
  EXPECT_EQ(buffer().baseAddress, CODE + 0x100);
  EXPECT_EQ(buffer().chunkCount, 0);
  buffer().fetch8(CODE + 0x107);
  EXPECT_EQ(buffer().chunkCount, 1);
  buffer().fetch32(CODE + 0x10F);  // bytes 15-18 from the base: chunks 1 and 2
  EXPECT_EQ(buffer().chunkCount, 3);
  // The size is in bits: one eight-byte chunk.
  EXPECT_EQ(bench.interpreter->lastAccess.size, 64u);
  EXPECT_EQ(bench.interpreter->lastAccess.address, CODE + 0x108);  // the last re-read, of chunk 1
}

TEST_F(FetchBuffer, aOneChunkInstructionNeverReadsItsCodeAgain) {
  ASSERT_NE(begin(CODE + 0x200), nullptr);
  std::uint32_t old = byte(CODE + 0x203);
  buffer().fetch8(CODE + 0x200);
  Bench::host(CODE + 0x203)[0] = static_cast<std::uint8_t>(old + 1);
  // Zeroed so that any read by the next two fetches would leave a trace.
  bench.interpreter->lastAccess = {0, 0};
  // The old value is expected although memory has changed: chunk 0 spans 0x200 to 0x207 and is
  // already in the buffer.
  EXPECT_EQ(buffer().fetch8(CODE + 0x203), old);
  EXPECT_EQ(buffer().fetch32(CODE + 0x204), littleEndian(CODE + 0x204, 4));
  EXPECT_EQ(bench.interpreter->lastAccess.size, 0u);  // nothing was read
}

TEST_F(FetchBuffer, codeChangedBeforeTheNextChunkLoadsRestartsTheInstruction) {
  for (bool holdLock : {false, true}) {
    SCOPED_TRACE(holdLock);
    ASSERT_NE(begin(CODE + 0x305), nullptr);
    // Cleared first, so the 1 expected below must have been set by the restart.
    bench.context->inTranslator = 0;
    if (holdLock) acquireStaticLock(&interpreterAtomicLock, bench.context);
    buffer().fetch8(CODE + 0x305);
    Bench::host(CODE + 0x306)[0] ^= 0xFF;  // a byte of the first chunk
    SubjectExecutionState restartedAt;
    // The fetch covers 0x306 to 0x309 and needs the chunk at 0x308. Loading it re-reads the first
    // chunk, whose byte at 0x306 no longer matches, so no mix of old and new code gets decoded.
    bool restarted = bench.catchRestart([&] { buffer().fetch32(CODE + 0x306); }, &restartedAt);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restartedAt.address, CODE + 0x305);
    EXPECT_EQ(restartedAt.tag.value(), 0x80u);
    EXPECT_EQ(bench.context->inTranslator, 1);
    EXPECT_FALSE(isStaticLockHeldBy(&interpreterAtomicLock, bench.context));
    // Free in both passes: a lock held at the restart is released, and one that was not held stays
    // untouched.
    EXPECT_EQ(interpreterAtomicLock, 0u);
    // Decoded again, the instruction sees the new bytes.
    ASSERT_NE(begin(CODE + 0x305), nullptr);
    EXPECT_EQ(buffer().fetch32(CODE + 0x306), littleEndian(CODE + 0x306, 4));
  }
}

TEST_F(FetchBuffer, codeOnAnUnreadablePageFaultsAsAChunkRead) {
  ASSERT_NE(begin(GUARD - 3), nullptr);
  EXPECT_EQ(buffer().fetch16(GUARD - 3), littleEndian(GUARD - 3, 2));
  // The last two of the four bytes lie on the guard page, so the chunk starting at GUARD has to be
  // read.
  FaultRecord fault = bench.catchFault([&] { buffer().fetch32(GUARD - 2); });
  ASSERT_TRUE(fault.faulted);
  EXPECT_EQ(fault.address, GUARD);
  EXPECT_EQ(bench.interpreter->lastAccess.size, 64u);
  // The access is recorded before the read is made, since the read that faulted is the one on
  // record.
  EXPECT_EQ(bench.interpreter->lastAccess.address, GUARD);
  // The state names the start of the instruction, not the byte that could not be read.
  EXPECT_EQ(fault.state.address, GUARD - 3);
}

TEST_F(FetchBuffer, aFetchPastTheFifteenthByteIsRefusedWithoutReadingIt) {
  // The sixteenth byte lies on the unreadable page.
  const std::uint32_t start = GUARD - 15;
  ASSERT_NE(begin(start), nullptr);
  EXPECT_EQ(buffer().fetch8(start + 14), byte(start + 14));
  bench.interpreter->delegate.state->eip = 0x1234;
  SubjectExecutionState restartedAt;
  bool restarted = false;
  FaultRecord fault =
      bench.catchFault([&] { restarted = bench.catchRestart([&] { buffer().fetch8(start + 15); }, &restartedAt); });
  // No host fault means the length limit is applied before the chunk holding the sixteenth byte is
  // read.
  EXPECT_FALSE(fault.faulted);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restartedAt.address, start);
  // Back at the instruction, the block loop is told to stop before it, once.
  EXPECT_EQ(begin(start), nullptr);
  EXPECT_EQ(bench.interpreter->stopFlag, 1);
  EXPECT_EQ(bench.interpreter->decode32.invalid, 1);
  // The refusal is used up by the null result above, so the same address can be begun again.
  ASSERT_NE(begin(start), nullptr);
  // Wider fetches that end past the fifteenth byte are refused as well.
  ASSERT_NE(begin(CODE + 0x400), nullptr);
  // Offsets 12 to 15: the first three bytes are allowed, but the last is the sixteenth.
  EXPECT_TRUE(bench.catchRestart([&] { buffer().fetch32(CODE + 0x400 + 12); }, &restartedAt));
  EXPECT_EQ(begin(CODE + 0x400), nullptr);
}

// Two pages the host reads, in the subject page map the first executable and the second
// not; every page left out of the map (the fixture's) is fetched from unchecked.
class NoExecuteFetch : public FetchBuffer {
 protected:
  static constexpr std::uint32_t EXECUTABLE = 0x20010000;
  static constexpr std::uint32_t NO_EXECUTE = EXECUTABLE + 0x1000;
  NoExecuteFetch() {
    // The host can read both pages, so a fault in these tests comes from the page map check and
    // not from the host.
    bench.mapSubjectPages(EXECUTABLE, 2, PROT_READ | PROT_WRITE);
    ensurePageMaps();
    subjectPageMap[EXECUTABLE >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, true, true, true, false);
    subjectPageMap[NO_EXECUTE >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, true, true, false, false);
  }
  // The page map is global, so the entries made here would otherwise remain for later tests.
  ~NoExecuteFetch() override { resetPageMapsForTesting(); }
};

TEST_F(NoExecuteFetch, aFetchFromThePageFaultsAtItsFirstByteThereAndRestartsTheInstruction) {
  struct Case {
    const char* what;
    std::uint32_t start;
    std::uint32_t wideFetch;  // a 4-byte fetch after the first byte; 0 for none
    bool deliver;             // the mechanism delivers (else the fault waits, and returns)
    std::uint32_t faultAt;    // the byte the fault names; 0 for no fault
  } cases[] = {
      {"an instruction starting on the page", NO_EXECUTE, 0, true, NO_EXECUTE},
      {"one starting further in, its fault held", NO_EXECUTE + 0x123, 0, false, NO_EXECUTE + 0x123},
      {"one whose later bytes lie on the page", NO_EXECUTE - 2, NO_EXECUTE - 1, true, NO_EXECUTE},
      {"the same, its fault held", NO_EXECUTE - 7, NO_EXECUTE - 1, false, NO_EXECUTE},
      {"one whose bytes end before the page", NO_EXECUTE - 5, NO_EXECUTE - 4, true, 0},
      {"one on a page the map leaves out", CODE + 0x10, CODE + 0x11, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so the count of raised signals starts at zero.
    RecordingMechanism mechanism(c.deliver);
    bench.context->inTranslator = 0;
    // Taken so that the end of the loop can check that the restart gave it up.
    acquireStaticLock(&interpreterAtomicLock, bench.context);
    SubjectExecutionState restartedAt;
    bool begun = false;
    const bool restarted = bench.catchRestart(
        [&] {
          begun = begin(c.start) != nullptr;
          buffer().fetch8(c.start);
          if (c.wideFetch != 0) buffer().fetch32(c.wideFetch);
        },
        &restartedAt);
    if (c.faultAt == 0) {
      EXPECT_TRUE(begun);
      EXPECT_FALSE(restarted);
      EXPECT_TRUE(mechanism.raised.empty());
      // Without a restart the lock is still held, so it has to be released here before the next
      // case takes it.
      releaseStaticLock(&interpreterAtomicLock, bench.context);
      continue;
    }
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restartedAt.address, c.start);
    EXPECT_EQ(restartedAt.tag.value(), 0x80u);
    ASSERT_EQ(mechanism.raised.size(), 1u);
    const RaisedSignal& raised = mechanism.raised[0];
    // Vector 14, the x86 page fault, sits above the signal number, so comparing with plain SIGSEGV
    // would fail.
    EXPECT_EQ(raised.record()->si_signo, (14 << 24) | SIGSEGV);  // a page fault
    EXPECT_EQ(raised.record()->si_code, SEGV_ACCERR);
    // The exact byte is named, not its chunk: a start at 0x123 into the page reports 0x123, not
    // 0x120. An instruction that runs onto the page reports the page's first byte.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(raised.record()->si_addr), c.faultAt);
    EXPECT_EQ(raised.current.address, c.start);
    EXPECT_EQ(raised.delivery.address, c.start);
    EXPECT_EQ(raised.inTranslator, 1);
    EXPECT_EQ(buffer().loading, 0);
    EXPECT_FALSE(isStaticLockHeldBy(&interpreterAtomicLock, bench.context));
  }
}

TEST_F(FetchBuffer, theResetPicksTheRecordOfTheCodeSizeAndClearsTheInstructionState) {
  // The fields are dirtied first, so the values checked below must come from the reset.
  bench.interpreter->codeSegmentBase = 0x100;
  bench.interpreter->stopFlag = 1;
  bench.interpreter->endOfBlockFlag = 1;
  bench.interpreter->decode32.prefixes = 0x41;
  bench.interpreter->decode32.addressSize = X86_ADDRESS_SIZE_16;
  X86NInstruction<InstructionFetchBuffer>* record = begin(CODE + 0x500);
  ASSERT_EQ(record, &bench.interpreter->decode32);
  EXPECT_EQ(record->reader, &bench.interpreter->fetchBuffer);
  EXPECT_EQ(record->prefixes, 0);
  EXPECT_EQ(record->addressSize, X86_ADDRESS_SIZE_32);
  EXPECT_EQ(record->cursor, CODE + 0x500);
  EXPECT_EQ(bench.interpreter->instructionStart, CODE + 0x500);
  // EIP is relative to the code segment, while the cursor is linear: CODE + 0x500 less the base of
  // 0x100.
  EXPECT_EQ(bench.state()->eip, CODE + 0x400);
  EXPECT_EQ(bench.interpreter->stopFlag, 0);
  EXPECT_EQ(bench.interpreter->endOfBlockFlag, 0);
  EXPECT_EQ(record->fetch8(), byte(CODE + 0x500));

  bench.interpreter->runningTag |= X86CompatibilityTag::CODE16;
  record = begin(CODE + 0x501);
  ASSERT_EQ(record, &bench.interpreter->decode16);
  EXPECT_EQ(record->addressSize, X86_ADDRESS_SIZE_16);
  // The fetch above had loaded a chunk, so zero shows that the buffer is emptied for each
  // instruction, whichever record is chosen.
  EXPECT_EQ(buffer().chunkCount, 0);
}

}  // namespace
