/*
 * Runs single load, store, reservation and stream-hint instructions on a prepared register image
 * and checks registers, memory, NIP and the result. A result of 0 means completed, 1 a reservation
 * instruction and 2 an unmapped page; after 1 or 2 NIP stays on the instruction. The plain cases
 * work on the adjacent pages A and B, so that B - 1 is the last byte of A. The redirection test
 * reaches the bytes through separate windows and records barriers in a global string, and it
 * releases the windows and the mapper itself at its end.
 */
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TargetImage.h"
#include "TwoPages.h"
#include "interpreter/Tppc/PPCTargetInterpreterAdapter.h"
#include "interpreter/Tppc/PPCTargetInterpreterLinks.h"
#include "translationDataManager/memory/MemoryRegion.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

namespace {

using ppctest::TargetImage;
using ppctest::TwoPages;
using ppctest::runOne;

// Copies the raw bits, so that no floating-point conversion can change a NaN on the way.
std::uint64_t fpr(TargetImage& image, unsigned n) {
  std::uint64_t bits;
  std::memcpy(&bits, &image.state.uc_mcontext.fp_regs[n], sizeof bits);
  return bits;
}

// The counterpart of fpr; a signalling NaN has to reach the register bit for bit.
void setFpr(TargetImage& image, unsigned n, std::uint64_t bits) {
  std::memcpy(&image.state.uc_mcontext.fp_regs[n], &bits, sizeof bits);
}


// The Part's edge cases of the loads and stores, on images over pages A and B. Bytes are
// placed at `at`; registers r3 to r6 as given; the expectations follow.
TEST(PPCTargetInterpreterLoadsAndStores, EdgeCases) {
  constexpr std::uint32_t A = TwoPages::A, B = TwoPages::B;
  // The DS cases use displacement 8 because the low two bits of that field belong to the opcode:
  // lwa holds 2 there, so a decoder that kept them would read A + 10 instead of A + 8. In
  // little-endian cases the same bytes give other values: 80 01 is 0x0180 for lha, 01 80 is 0x8001
  // and sign-extends.
  struct Case {
    const char* name;
    std::uint32_t word;
    bool littleEndian;
    std::uint32_t at;
    std::vector<unsigned char> bytes;
    std::uint64_t r3, r4, r5;
    bool bUnmapped;
    std::uint32_t result;
    // The value 30 also marks the lmw case, for which the loop presets r30 and r31 and checks r29
    // and r31 besides.
    unsigned checkedRegister;
    std::uint64_t expected;       // of the checked register
    std::uint64_t expectedR4;     // r4 afterwards
    std::vector<unsigned char> stored;  // the bytes at `at` afterwards (when not empty)
  } cases[] = {
      {"lhz at page offset 4095: the byte there high, the next page's low", ppcLhz(3, 0, 4), false, B - 1,
       {0xAB, 0xCD}, 0, B - 1, 0, false, 0, 3, 0xABCD, B - 1, {}},
      {"stw at page offset 4094", ppcStw(3, 0, 4), false, B - 2, {}, 0x1122334455667788ull, B - 2, 0, false, 0, 3,
       0x1122334455667788ull, B - 2, {0x55, 0x66, 0x77, 0x88}},
      {"stw at page offset 4093", ppcStw(3, 0, 4), false, B - 3, {}, 0x55667788, B - 3, 0, false, 0, 3, 0x55667788,
       B - 3, {0x55, 0x66, 0x77, 0x88}},
      {"lwzx with RA 0 uses RB alone", ppcLwzx(3, 0, 4), false, A + 8, {1, 2, 3, 4}, 0, A + 8, 0, false, 0, 3,
       0x01020304, A + 8, {}},
      {"lwzux with RA 0 adds r0 and writes the address there", ppcLwzux(3, 0, 4), false, A + 16, {5, 6, 7, 8}, 0, 16,
       0, false, 0, 0, A + 16, 16, {}},
      {"lhau with RA = RT leaves the address", ppcLhau(4, 2, 4), false, A + 2, {0x80, 0x01}, 0, A, 0, false, 0, 4,
       A + 2, A + 2, {}},
      {"lwa takes DS without its low bits", ppcLwa(3, 8, 4), false, A + 8, {0xF0, 0, 0, 1}, 0, A, 0, false, 0, 3,
       0xFFFFFFFFF0000001ull, A, {}},
      {"ldu takes DS without its low bits", ppcLdu(3, 8, 4), false, A + 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0, A, 0, false,
       0, 3, 0x0102030405060708ull, A + 8, {}},
      {"a load whose last byte is unmapped is refused", ppcLwz(3, 0, 4), false, B - 2, {1, 2}, 0x77, B - 2, 0, true,
       2, 3, 0x77, B - 2, {}},
      {"a store onto an unmapped page writes nothing", ppcStw(3, 0, 4), false, B - 2, {9, 9}, 0x01020304, B - 2, 0,
       true, 2, 3, 0x01020304, B - 2, {9, 9}},
      {"stmw with RS 31 stores one word", ppcStmw(31, 0, 4), false, A + 4, {0, 0, 0, 0, 0xEE}, 0, A + 4, 0, false, 0,
       3, 0, A + 4, {0x31, 0x31, 0x31, 0x31, 0xEE}},
      {"lmw keeps the words loaded before the refused one", ppcLmw(29, 0, 4), false, B - 8,
       {1, 1, 1, 1, 2, 2, 2, 2}, 0, B - 8, 0, true, 2, 30, 0x02020202, B - 8, {}},
      {"little-endian lwz of 11 22 33 44", ppcLwz(3, 0, 4), true, A + 4, {0x11, 0x22, 0x33, 0x44}, 0, A + 4, 0, false,
       0, 3, 0x44332211, A + 4, {}},
      {"little-endian lwbrx of 11 22 33 44", ppcLwbrx(3, 0, 4), true, A + 4, {0x11, 0x22, 0x33, 0x44}, 0, A + 4, 0,
       false, 0, 3, 0x11223344, A + 4, {}},
      {"little-endian lha of 80 01", ppcLha(3, 0, 4), true, A + 4, {0x80, 0x01}, 0, A + 4, 0, false, 0, 3, 0x0180,
       A + 4, {}},
      {"little-endian lha of 01 80", ppcLha(3, 0, 4), true, A + 4, {0x01, 0x80}, 0, A + 4, 0, false, 0, 3,
       0xFFFFFFFFFFFF8001ull, A + 4, {}},
      {"little-endian stw crossing", ppcStw(3, 0, 4), true, B - 1, {}, 0x11223344, B - 1, 0, false, 0, 3, 0x11223344,
       B - 1, {0x44, 0x33, 0x22, 0x11}},
  };
  for (const Case& c : cases) {
    // New pages for each case, so a released B or stored bytes do not carry over to the next.
    TwoPages pages;
    // The cases compute with the fixed addresses A and B, so they mean nothing if the pages lie
    // elsewhere.
    ASSERT_TRUE(pages.inPlace());
    // The bytes of the unmapped cases all end below B, so the copy after this release touches page
    // A alone.
    if (c.bUnmapped) pages.release(B);
    std::memcpy(pages.at(c.at), c.bytes.data(), c.bytes.size());
    TargetImage image;
    // A little-endian thread also fetches its instructions in that order, so the word is stored
    // reversed; the lowest MSR bit selects the order for both fetch and data.
    image.setWord(c.littleEndian ? __builtin_bswap32(c.word) : c.word);
    image.msr() = c.littleEndian ? 1 : 0;
    // A recognisable filler: stmw with RS 31 must store four bytes of 0x31 and leave the 0xEE
    // behind them.
    for (unsigned n = 0; n < 32; ++n) image.gpr(n) = 0x3131313131313131ull;
    // r0 tells the two RA 0 rules apart. lwzx must ignore it and read at r4 = A + 8; lwzux must
    // add it, so A + 16 is both read and written back to r0.
    image.gpr(0) = A;
    image.gpr(3) = c.r3;
    image.gpr(4) = c.r4;
    image.gpr(5) = c.r5;
    // lmw from B - 8 loads r29 and r30, then needs B for r31. The 0x77 shows that r31 was not
    // written, while r30 must have changed to 0x02020202.
    if (c.checkedRegister == 30) image.gpr(30) = image.gpr(31) = 0x77;
    EXPECT_EQ(runOne(image), c.result) << c.name;
    EXPECT_EQ(image.gpr(c.checkedRegister), c.expected) << c.name;
    if (c.checkedRegister != 4) {
      EXPECT_EQ(image.gpr(4), c.expectedR4) << c.name;
    }
    // A refused instruction keeps NIP on itself, even when part of an lmw has been done.
    EXPECT_EQ(image.state.getNip(), image.codeAddress() + (c.result == 0 ? 4 : 0)) << c.name;
    // For the refused store these are the two bytes on page A, which must still be 9: the second
    // page has to be checked before the first byte is written.
    for (std::size_t i = 0; i < c.stored.size(); ++i) EXPECT_EQ(*pages.at(c.at + i), c.stored[i]) << c.name << " " << i;
    if (c.checkedRegister == 30) {
      EXPECT_EQ(image.gpr(29), 0x01010101u) << c.name;
      EXPECT_EQ(image.gpr(31), 0x77u) << c.name;
    }
  }
}

// stfs stores what the processor's stfs stores: the double's single-precision bits without
// rounding, the FPSCR untouched; lfs widens as the processor's lfs does.
TEST(PPCTargetInterpreterLoadsAndStores, SinglePrecisionIsTheProcessorsConversion) {
  // Storing drops the low 29 fraction bits: in the first value 0xF0000000 >> 29 is 7, with a half
  // left over that is cut off. The third value is 2^-127, below the smallest normal single, so it
  // becomes 0x00400000 times 2^-149.
  struct Case {
    std::uint64_t value;
    std::uint32_t single;
  } cases[] = {
      {0x3FF00000F0000000ull, 0x3F800007},  // rounding to nearest would give 0x3F800008
      {0x3FF0000000000001ull, 0x3F800000},
      {0x3800000000000000ull, 0x00400000},  // a single denormal
      {0x7FF4000000000001ull, 0x7FA00000},  // a signalling NaN stays signalling
  };
  for (const Case& c : cases) {
    TwoPages pages;
    TargetImage image;
    image.setWord(ppcStfs(1, 0, 4));
    image.gpr(4) = TwoPages::A;
    setFpr(image, 1, c.value);
    image.setFpscr(1);  // toward zero, nothing raised
    EXPECT_EQ(runOne(image), 0u);
    std::uint32_t stored;
    std::memcpy(&stored, pages.at(TwoPages::A), 4);
    EXPECT_EQ(stored, c.single) << std::hex << c.value;
    // An inexact store must not raise XX or FI, so the slot still holds the bare rounding mode.
    EXPECT_EQ(image.fpscr(), 1u) << std::hex << c.value;
    // r4 still holds A, so this loads the single just stored.
    image.setWord(ppcLfs(2, 0, 4));
    EXPECT_EQ(runOne(image), 0u);
    // Just the first row has a widened value to compare: 7 << 29 is 0xE0000000, so the bits lost
    // in the store stay lost.
    if (c.single != 0x3F800007) continue;
    EXPECT_EQ(fpr(image, 2), 0x3FF00000E0000000ull);
  }
}

// Barriers the redirected accesses are followed by: 'l' an isync after a load, 's' an
// lwsync after a store.
std::string barriers;
// Appending keeps the order as well as the number of barriers. The link takes a plain function,
// hence the global string, which has to be cleared before each run.
void recordBarrier(bool afterStore) { barriers += afterStore ? 's' : 'l'; }

// Accesses to redirected pages reach their windows, each single access followed by its
// barrier; a split access redirects each half on its own; a redirected page without a
// window is refused as unmapped, nothing written.
TEST(PPCTargetInterpreterLoadsAndStores, RedirectedAccessesReachTheirWindowsWithTheirBarriers) {
  constexpr std::uint32_t A = TwoPages::A, B = TwoPages::B;
  ScopedLink<decltype(PPCTargetInterpreterLinks::redirectedAccessBarrier)> recorder{
      PPCTargetInterpreterLinks::redirectedAccessBarrier, &recordBarrier};
  TwoPages pages;
  // Starts at a value other than 0, so the first assertion shows that the call has set it.
  MemoryMapError error = 99;
  // The window is where the redirected page's bytes really live; the test fills and reads it
  // directly, while the instruction uses the subject address.
  auto* windowA = reinterpret_cast<unsigned char*>(
      RedirectingSharedMemoryMapper::mapAnonymousRedirected(A, 4096, true, true, false, error));
  ASSERT_EQ(error, 0u);
  auto* windowB = reinterpret_cast<unsigned char*>(
      RedirectingSharedMemoryMapper::mapAnonymousRedirected(B, 4096, true, true, false, error));
  ASSERT_EQ(error, 0u);
  // The last argument marks the page as redirected; both pages are readable and writable.
  subjectPageMap[A >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, true, true, false, true);
  subjectPageMap[B >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, true, true, false, true);
  // r3After counts for the loads alone, and an empty byte vector means that the window is not
  // compared. In the last row the halfword at 4093 fits in page A, but the one at 4095 crosses, so
  // it is split again into bytes: three accesses, three barriers.
  struct Case {
    const char* name;
    std::uint32_t word;
    std::uint64_t address;
    std::uint64_t r3After;
    std::string barriers;
    std::vector<unsigned char> endOfA, startOfB;  // the windows' bytes afterwards
  } cases[] = {
      {"lhz at offset 4095: a byte from each window", ppcLhz(3, 0, 4), B - 1, 0xFF80, "ll", {}, {}},
      {"lwz within one page", ppcLwz(3, 0, 4), A + 4, 0x04050607, "l", {}, {}},
      {"ld crossing after two bytes: the first word split into halfwords, then a word", ppcLd(3, 0, 4), B - 2,
       0xFEFF808182838485ull, "lll", {}, {}},
      {"stw at offset 4094: two halfwords", ppcStw(3, 0, 4), B - 2, 0x11223344, "ss", {0x11, 0x22}, {0x33, 0x44}},
      {"stw at offset 4093: a halfword, then two bytes", ppcStw(3, 0, 4), B - 3, 0x11223344, "sss",
       {0x11, 0x22, 0x33}, {0x44}},
  };
  for (const Case& c : cases) {
    // Window A ends in FE FF and window B starts with 80 81, so a loaded value tells where its
    // bytes came from: lhz at B - 1 must give 0xFF80.
    for (unsigned i = 0; i < 4096; ++i) {
      windowA[i] = static_cast<unsigned char>(i);
      windowB[i] = static_cast<unsigned char>(0x80 + i);
    }
    // The original places are zeroed, and the bytes stored next to the boundary are all nonzero,
    // so a store that missed its window shows up below.
    std::memset(pages.at(A), 0, 8192);
    barriers.clear();
    TargetImage image;
    image.setWord(c.word);
    // Primary opcode 36 is stw: a store starts with its data in r3, a load with 0.
    image.gpr(3) = c.word >> 26 == 36 ? 0x11223344 : 0;
    image.gpr(4) = c.address;
    EXPECT_EQ(runOne(image), 0u) << c.name;
    if (c.word >> 26 != 36) {
      EXPECT_EQ(image.gpr(3), c.r3After) << c.name;
    }
    EXPECT_EQ(barriers, c.barriers) << c.name;
    // endOfA is aligned to the end of the page: three bytes stand for offsets 4093 to 4095.
    for (std::size_t i = 0; i < c.endOfA.size(); ++i) EXPECT_EQ(windowA[4096 - c.endOfA.size() + i], c.endOfA[i]) << c.name;
    for (std::size_t i = 0; i < c.startOfB.size(); ++i) EXPECT_EQ(windowB[i], c.startOfB[i]) << c.name;
    EXPECT_EQ(*pages.at(B - 1), 0) << c.name;  // the pages' own places are not touched
    EXPECT_EQ(*pages.at(B), 0) << c.name;
  }

  // B without a window: a store across is refused whole.
  RedirectingSharedMemoryMapper::unmapSubjectRange(B, 4096);
  // Sets the entry again, so that the page is still marked redirected although its window is gone.
  subjectPageMap[B >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, true, true, false, true);
  barriers.clear();
  // Cleared so that a first half written before the refusal, 0x11 0x22, would be seen.
  windowA[4094] = windowA[4095] = 0;
  TargetImage image;
  image.setWord(ppcStw(3, 0, 4));
  image.gpr(3) = 0x11223344;
  image.gpr(4) = B - 2;
  EXPECT_EQ(runOne(image), 2u);
  EXPECT_EQ(barriers, "");
  EXPECT_EQ(windowA[4094], 0);
  EXPECT_EQ(image.state.getNip(), image.codeAddress());
  RedirectingSharedMemoryMapper::unmapSubjectRange(A, 4096);
  // The mapper is held by a global, so it is deleted by hand, after the last window has been
  // unmapped.
  delete theRedirectingMapper;
}

// The reservation instructions stop the run with 1 and change nothing; with a list
// installed, one met inside a registered code store (its end address included) appends
// {NIP, 1}, one outside every store nothing.
TEST(PPCTargetInterpreterReservations, StopWithOneAndAreRecordedOnlyInsideACodeStore) {
  // The region object sits at the start of the storage and the three test words at 64, 128 and
  // 192. The region object must end before 64, or the word written there would overwrite it.
  alignas(64) static unsigned char storage[256];
  MemoryRegion* region = new (storage) MemoryRegion(MR_BBTARGETCODE, sizeof(MemoryRegion), 128);
  std::uint32_t* inside = reinterpret_cast<std::uint32_t*>(storage + 64);
  std::uint32_t* atEnd = reinterpret_cast<std::uint32_t*>(storage + 128);
  std::uint32_t* outside = reinterpret_cast<std::uint32_t*>(storage + 192);
  TargetCodeStoreMapper::addCodeRange(region);
  // Declared before the list that draws from it, so it is destroyed after the list.
  LiteListPool<FaultingAccess> pool;
  FaultingAccessList list(&pool);
  // The first case has no list and must still stop with 1. The two outside cases show that the
  // address decides, not the instruction.
  struct Case {
    std::uint32_t* at;
    std::uint32_t word;
    bool withList;
    bool recorded;
  } cases[] = {
      {inside, ppcLwarx(3, 4, 5), false, false}, {inside, ppcStwcxDot(3, 4, 5), true, true},
      {atEnd, ppcLdarx(3, 4, 5), true, true},    {outside, ppcStdcxDot(3, 4, 5), true, false},
      {outside, ppcLwarx(3, 4, 5), true, false},
  };
  for (const Case& c : cases) {
    list.clear();
    *c.at = c.word;
    TargetImage image;
    // NIP points at the word in the storage instead of the image's own code, since the lookup goes
    // by NIP.
    image.state.setNip(reinterpret_cast<std::uint64_t>(c.at));
    for (unsigned n = 0; n < 32; ++n) image.gpr(n) = 0x1000 + n;
    image.cr() = 0x12345678;
    // Created directly, because the list has to be installed before the run; the test owns the
    // interpreter and deletes it after reading the result.
    TargetInterpreter* interpreter = createPPCTargetInterpreter();
    if (c.withList) interpreter->setFaultingAccessList(&list);
    interpreter->run(nullptr, &image.state);
    EXPECT_EQ(interpreter->getResult(), 1u) << std::hex << c.word;
    delete interpreter;
    EXPECT_EQ(image.state.getNip(), reinterpret_cast<std::uint64_t>(c.at)) << std::hex << c.word;
    // The registers hold distinct values, so a changed one is noticed, and the CR check below
    // shows that stwcx. has not set field 0.
    for (unsigned n = 0; n < 32; ++n) EXPECT_EQ(image.gpr(n), 0x1000u + n) << std::hex << c.word;
    EXPECT_EQ(image.cr(), 0x12345678u) << std::hex << c.word;
    if (c.recorded) {
      ASSERT_NE(list.head, nullptr) << std::hex << c.word;
      EXPECT_EQ(list.head->item.address, reinterpret_cast<std::uint64_t>(c.at));
      EXPECT_EQ(list.head->item.kind, 1u);
      // Head and tail being the same item means that exactly one was appended.
      EXPECT_EQ(list.head, list.tail);
    } else {
      EXPECT_EQ(list.head, nullptr) << std::hex << c.word;
    }
  }
  // The storage is static and outlives the test, so the registration has to be taken back here.
  TargetCodeStoreMapper::removeCodeRange(reinterpret_cast<std::uint64_t>(storage));
}

// The data-stream hints do nothing but move on.
TEST(PPCTargetInterpreterReservations, DataStreamHintsDoNothing) {
  // The address in r3 has no memory behind it: a hint handled as a load would be refused with 2
  // instead of completing.
  for (std::uint32_t word : {ppcDss(1), ppcDst(3, 4, 2), ppcDstst(3, 4, 1)}) {
    TargetImage image;
    image.setWord(word);
    image.gpr(3) = 0x20000000;  // no subject memory there
    EXPECT_EQ(runOne(image), 0u) << std::hex << word;
    EXPECT_EQ(image.state.getNip(), image.codeAddress() + 4) << std::hex << word;
  }
}

}  // namespace
