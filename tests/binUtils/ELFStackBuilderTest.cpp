/*
 * Checks the initial stack of a 32-bit subject process in real memory mapped at the subject's own
 * addresses. The fixture maps the pages below a fixed top and fills them with a canary byte, so a
 * stray write shows as well as a missing one. Most tests build a stack from arguments, environment
 * and auxiliary entries, then compare memory with addresses worked out by hand. The build also
 * rewrites the platform and random entries from host pointers to subject addresses, so the entries
 * are inspected after it. The remaining tests cover the cursor helpers, the refusal of a 64-bit
 * stack and the dump.
 */
#include <elf.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/ChildProcess.h"
#include "binUtils/common/BinUtilsLinks.h"
#include "binUtils/stackBuilder-elf/ELFStackBuilder.h"
#include "fuse/common/Fuse.h"
#include "utilities/common/ScopedLink.h"

namespace {

// The literal addresses in the tests are all derived from this top, so moving it means recomputing
// them.
constexpr SubjectAddress STACK_TOP = 0xbffe0000;
constexpr SubjectAddress STACK_BOTTOM = STACK_TOP - 0x10000;
// Its code is 0x23, which is why untouched words appear as 0x23232323 in the expected dump.
constexpr std::uint8_t CANARY = '#';

// Subject and host addresses are the same number here, so the result may be dereferenced only
// where the fixture has mapped memory.
std::uint8_t* host(SubjectAddress address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

// Five bytes with the NUL. Below 0xbffe0000 and aligned down to 16, the text lands at 0xbffdfff0.
const char platformText[] = "i686";
// Sixteen different values, so that a copy in the wrong order or from a shifted start is noticed.
const std::uint8_t randomBytes[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                      0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

// The entries the start of a subject process appends, in its order; AT_HWCAP's value is
// wider than 32 bits.
std::vector<Auxiliary> startEntries(bool withRandom) {
  std::vector<Auxiliary> entries = {{AT_PLATFORM, reinterpret_cast<std::uint64_t>(platformText), "AT_PLATFORM"},
                                    {AT_HWCAP, 0x7bfebfbffull, "AT_HWCAP"},
                                    {AT_ENTRY, 0x8049000, "AT_ENTRY"},
                                    {AT_BASE, 0xb7f00000, "AT_BASE"},
                                    {AT_PHNUM, 9, "AT_PHNUM"},
                                    {AT_PHENT, 32, "AT_PHENT"},
                                    {AT_PHDR, 0x8048034, "AT_PHDR"},
                                    {AT_EGID, 1001, "AT_EGID"},
                                    {AT_GID, 1002, "AT_GID"},
                                    {AT_EUID, 1003, "AT_EUID"},
                                    {AT_UID, 1004, "AT_UID"},
                                    {AT_FLAGS, 0, "AT_FLAGS"},
                                    {AT_CLKTCK, 100, "AT_CLKTCK"},
                                    {AT_PAGESZ, 4096, "AT_PAGESZ"},
                                    {AT_SECURE, 0, "AT_SECURE"}};
  // Goes in ahead of AT_NULL, which ends the vector for its readers, and so has index 15.
  if (withRandom) entries.push_back({AT_RANDOM, reinterpret_cast<std::uint64_t>(randomBytes), "AT_RANDOM"});
  entries.push_back({AT_NULL, 0, "AT_NULL"});
  return entries;
}

// The image as bytes between two subject addresses, every byte not written a canary.
class ExpectedImage {
 public:
  ExpectedImage(SubjectAddress from, SubjectAddress to) : from(from), bytes(to - from, CANARY) {}
  // Stores the lowest byte first, whatever the host's own order. The setters do not check their
  // range, so the address must lie inside the image.
  void word(SubjectAddress at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at - from + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  // The NUL is copied too, so a missing terminator counts as a difference.
  void text(SubjectAddress at, const char* value) { std::memcpy(&bytes[at - from], value, std::strlen(value) + 1); }
  void raw(SubjectAddress at, const std::uint8_t* value, std::size_t size) {
    std::memcpy(&bytes[at - from], value, size);
  }
  // The first address whose byte in subject memory differs, or 0.
  SubjectAddress firstDifference() const {
    // Covers the gaps as well: a byte the test did not set must still hold the canary. Zero can
    // mean "no difference" because the image does not start at address 0.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (host(from)[i] != bytes[i]) return from + static_cast<SubjectAddress>(i);
    }
    return 0;
  }

 private:
  SubjectAddress from;
  std::vector<std::uint8_t> bytes;
};

// Subject stack pages below STACK_TOP, filled with the canary.
class StackBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    // MAP_FIXED_NOREPLACE makes the call fail if something already lives in the range, where
    // MAP_FIXED would silently replace it. A kernel that does not know the flag may place the
    // pages elsewhere, and the comparison below catches that too.
    void* pages = mmap(host(STACK_BOTTOM), STACK_TOP - STACK_BOTTOM, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(pages, host(STACK_BOTTOM));
    std::memset(pages, CANARY, STACK_TOP - STACK_BOTTOM);
  }
  // The next test maps the same range and would fail if it were still taken.
  void TearDown() override { munmap(host(STACK_BOTTOM), STACK_TOP - STACK_BOTTOM); }

  // Builds the list from entries (kept for the test's life) and the stack below STACK_TOP.
  SubjectAddress build(std::vector<Auxiliary>& entries, std::vector<const char*> arguments,
                       std::vector<const char*> environment) {
    // The list receives pointers to the caller's elements, so the vector must neither grow nor die
    // while the list is in use. This is also how the caller sees the values the build rewrites.
    for (Auxiliary& entry : entries) list.append(&entry);
    environmentArray.clear();
    for (const char* entry : environment) environmentArray.push_back(const_cast<char*>(entry));
    // The environment array ends with a null pointer that is not part of the count passed along.
    environmentArray.push_back(nullptr);
    return builder.buildStack(STACK_TOP, static_cast<int>(arguments.size()), arguments.data(),
                              static_cast<int>(environment.size()), environmentArray.data(), &list, true);
  }

  AuxiliaryListPool pool;
  // Takes the pool's address, so the pool is declared first and outlives the list.
  AuxiliaryList list{&pool};
  ELFStackBuilder builder;
  std::vector<char*> environmentArray;
};

// The links take plain functions, which cannot carry state, so the recorders leave their values in
// globals.
std::uint64_t recordedPlatformAddress = 0;
void recordPlatformAddress(std::uint64_t address) { recordedPlatformAddress = address; }
std::uint32_t recordedArgumentsFirst = 0;
std::uint32_t recordedArgumentsLast = 0;
void recordArguments(std::uint32_t first, std::uint32_t last) {
  recordedArgumentsFirst = first;
  recordedArgumentsLast = last;
}

// The image the kernel would leave for argument "a", no environment, and the given
// entries: platform text at P, then, with AT_RANDOM, its bytes at R = P - 16, the
// argument below, the pointer arrays and the pairs from the 16-aligned stack pointer.
void expectImage(const std::vector<Auxiliary>& entries, SubjectAddress stackPointer, SubjectAddress platform,
                 SubjectAddress random, SubjectAddress strings) {
  // The top 4 KiB are enough, as the lowest expected stack pointer is 0xbffdff30.
  ExpectedImage image(STACK_BOTTOM + 0xf000, STACK_TOP);
  image.text(platform, platformText);
  if (random != 0) image.raw(random, randomBytes, sizeof randomBytes);
  image.text(strings, "a");
  SubjectAddress at = stackPointer;
  // The argument count, the one argument pointer, its null terminator, and the null that ends the
  // empty environment.
  for (std::uint32_t word : {1u, strings, 0u, 0u}) {
    image.word(at, word);
    at += 4;
  }
  for (const Auxiliary& entry : entries) {
    // Only the low 32 bits fit a pair in a 32-bit vector: 0x7bfebfbff becomes 0xbfebfbff.
    std::uint32_t value = static_cast<std::uint32_t>(entry.value);
    // The expected address is used instead of the entry's own value, which the build has rewritten
    // by now, so a wrong rewrite cannot confirm itself.
    if (entry.type == AT_PLATFORM) value = platform;
    if (entry.type == AT_RANDOM) value = random;
    image.word(at, entry.type);
    image.word(at + 4, value);
    at += 8;
  }
  EXPECT_EQ(image.firstDifference(), 0u);
}

TEST_F(StackBuilder, ImageForOneArgumentAndTheStartEntries) {
  ScopedLink<decltype(BinUtilsLinks::recordPlatformStringAddress)> recording(BinUtilsLinks::recordPlatformStringAddress,
                                                                             &recordPlatformAddress);
  ScopedLink<decltype(BinUtilsLinks::recordArgumentArea)> arguments(BinUtilsLinks::recordArgumentArea,
                                                                    &recordArguments);
  std::vector<Auxiliary> entries = startEntries(false);
  ASSERT_EQ(entries.size(), 16u);
  const SubjectAddress stackPointer = build(entries, {"a"}, {});

  const SubjectAddress platform = 0xbffdfff0, strings = 0xbffdffe0;
  // "a" and its NUL take 2 bytes below 0xbffdfff0, aligned down to 0xbffdffe0. Sixteen pairs take
  // 0x80 bytes and the four words before them 0x10, which gives 0xbffdff50.
  EXPECT_EQ(stackPointer, 0xbffdff50u);
  EXPECT_EQ(builder.argvAddress, stackPointer + 4);
  EXPECT_EQ(builder.envpAddress, stackPointer + 12);
  EXPECT_EQ(builder.auxvAddress, stackPointer + 16);
  expectImage(entries, stackPointer, platform, 0, strings);
  EXPECT_EQ(entries.front().value, platform);  // later readers of the list see P
  EXPECT_EQ(entries[1].value, 0x7bfebfbffull);
  EXPECT_EQ(recordedPlatformAddress, platform);
  EXPECT_EQ(recordedArgumentsFirst, strings);
  // The last address is inclusive and is that of the argument's NUL.
  EXPECT_EQ(recordedArgumentsLast, strings + 1);
}

// The C library reads its stack and pointer guards through AT_RANDOM.
TEST_F(StackBuilder, RandomBytesGoBelowThePlatformText) {
  Fuse fuse;
  BaseFuse* previous = theFuse;
  // The build reports its addresses to the current fuse here, in place of the recorders used in
  // the test above.
  theFuse = &fuse;
  std::vector<Auxiliary> entries = startEntries(true);
  for (Auxiliary& entry : entries) fuse.auxiliaryList.append(&entry);
  const SubjectAddress stackPointer = builder.buildStack(STACK_TOP, 1, std::vector<const char*>{"a"}.data(), 0,
                                                         std::vector<char*>{nullptr}.data(), &fuse.auxiliaryList, true);
  // Put back before the checks, so an ASSERT that leaves the test early cannot leave theFuse
  // pointing at a destroyed object.
  theFuse = previous;

  const SubjectAddress platform = 0xbffdfff0, random = 0xbffdffe0, strings = 0xbffdffd0;
  // Seventeen pairs and four words need 0x98 bytes. From 0xbffdffd0 that reaches 0xbffdff38,
  // aligned down to 0xbffdff30, and the 8 bytes left below the string stay canary.
  EXPECT_EQ(stackPointer, 0xbffdff30u);
  expectImage(entries, stackPointer, platform, random, strings);
  EXPECT_EQ(entries[15].value, random);
  EXPECT_EQ(fuse.platformStringAddress, platform);
  EXPECT_EQ(fuse.argumentAreaFirst, strings);
  EXPECT_EQ(fuse.argumentAreaLast, strings + 1);

  std::uint32_t size = 0;
  std::uint8_t* vector = fuse.getSubjectAuxiliaryVector(&size);
  ASSERT_EQ(size, 8u * entries.size());
  auto wordAt = [vector](std::size_t offset) {
    // The top byte is widened before the shift, because a value such as 0xbf shifted by 24 does
    // not fit a signed int.
    return static_cast<std::uint32_t>(vector[offset] | vector[offset + 1] << 8 | vector[offset + 2] << 16 |
                                      static_cast<std::uint32_t>(vector[offset + 3]) << 24);
  };
  EXPECT_EQ(wordAt(4), platform);
  // Each pair is 8 bytes with the type first, so entry 15 starts at 120 and its value at 124.
  EXPECT_EQ(wordAt(8 * 15), static_cast<std::uint32_t>(AT_RANDOM));
  EXPECT_EQ(wordAt(8 * 15 + 4), random);
  // The returned array belongs to the caller.
  delete[] vector;
  // entries is declared after fuse and so destroyed before it. Emptying the list keeps the fuse
  // from holding pointers to dead elements.
  fuse.auxiliaryList.clear();
}

TEST_F(StackBuilder, StringsLieBackToBackArgumentsFirst) {
  std::vector<Auxiliary> entries = {{AT_PLATFORM, reinterpret_cast<std::uint64_t>(platformText), "AT_PLATFORM"},
                                    {AT_NULL, 0, "AT_NULL"}};
  ScopedLink<decltype(BinUtilsLinks::recordArgumentArea)> arguments(BinUtilsLinks::recordArgumentArea,
                                                                    &recordArguments);
  const SubjectAddress stackPointer = build(entries, {"", "bc", "d"}, {"E=1", "F="});
  // 0 + 2 + 1 argument characters and 3 + 2 environment characters, each with its NUL.
  const SubjectAddress strings = (0xbffdfff0 - 13) & ~15u;
  EXPECT_EQ(recordedArgumentsFirst, strings);
  // Three characters and three NULs, with the last address inclusive, so the area stops before the
  // first environment string.
  EXPECT_EQ(recordedArgumentsLast, strings + 3 + 3 - 1);
  const struct {
    SubjectAddress pointerAt;
    SubjectAddress expected;
    const char* text;
  } pointers[] = {{stackPointer + 4, strings, ""},         {stackPointer + 8, strings + 1, "bc"},
                  {stackPointer + 12, strings + 4, "d"},   {stackPointer + 16, 0, nullptr},
                  {stackPointer + 20, strings + 6, "E=1"}, {stackPointer + 24, strings + 10, "F="},
                  {stackPointer + 28, 0, nullptr}};
  for (const auto& p : pointers) {
    SCOPED_TRACE(p.pointerAt);
    // read32 advances the cursor it is given, so it works on a copy.
    SubjectAddress cursor = p.pointerAt;
    EXPECT_EQ(ELFStackBuilder::read32(cursor), p.expected);
    if (p.text != nullptr) {
      EXPECT_STREQ(reinterpret_cast<const char*>(host(p.expected)), p.text);
    }
  }
  // The strings end exactly here, and the padding up to the platform text must be untouched.
  EXPECT_EQ(host(strings + 13)[0], CANARY);
  EXPECT_EQ(stackPointer % 16, 0u);
  // Two pairs, four argument words and three environment words lead from 0xbffdffe0 to 0xbffdffb4.
  // Aligning down to 0xbffdffb0 frees the word that holds the argument count.
  EXPECT_EQ(stackPointer, (strings - 16 - 4 * 4 - 4 * 3) & ~15u);
}

TEST_F(StackBuilder, CursorOperationsMoveAndAccessLittleEndian) {
  SubjectAddress cursor = 0xbffdff00;
  ELFStackBuilder::write64(cursor, 0x0102030405060708ull);
  ELFStackBuilder::write32(cursor, 0x0a0b0c0d);
  EXPECT_EQ(cursor, 0xbffdff0cu);
  const std::uint8_t little[12] = {8, 7, 6, 5, 4, 3, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a};
  EXPECT_EQ(std::memcmp(host(0xbffdff00), little, sizeof little), 0);
  // Takes 16 bytes: the type, four zero bytes and the 64-bit value, as the separate reads below
  // confirm.
  ELFStackBuilder::writeAuxiliary64(cursor, Auxiliary{AT_ENTRY, 0x1122334455667788ull, "AT_ENTRY"});
  EXPECT_EQ(cursor, 0xbffdff1cu);
  ELFStackBuilder::writeString(cursor, "xy");
  EXPECT_EQ(cursor, 0xbffdff1fu);

  cursor = 0xbffdff00;
  EXPECT_EQ(ELFStackBuilder::read64(cursor), 0x0102030405060708ull);
  EXPECT_EQ(ELFStackBuilder::read32(cursor), 0x0a0b0c0du);
  EXPECT_EQ(ELFStackBuilder::read32(cursor), static_cast<std::uint32_t>(AT_ENTRY));
  EXPECT_EQ(ELFStackBuilder::read32(cursor), 0u);
  EXPECT_EQ(ELFStackBuilder::read64(cursor), 0x1122334455667788ull);
  EXPECT_EQ(ELFStackBuilder::read8(cursor), 'x');
  EXPECT_EQ(cursor, 0xbffdff1du);

  const struct {
    void (*move)(SubjectAddress&, std::uint32_t);
    std::uint32_t count;
    SubjectAddress expected;
  } moves[] = {{&ELFStackBuilder::moveDownBytes, 3, 0xbffdfffd},
               {&ELFStackBuilder::moveDownWords, 3, 0xbffdfff4},
               {&ELFStackBuilder::moveDownDoublewords, 3, 0xbffdffe8},
               {&ELFStackBuilder::moveDownUnits, 3, 0xbffdffd0}};
  for (const auto& m : moves) {
    cursor = 0xbffe0000;
    m.move(cursor, m.count);
    EXPECT_EQ(cursor, m.expected);
  }
  cursor = 0xbffdfffd;
  ELFStackBuilder::alignDown(cursor);
  EXPECT_EQ(cursor, 0xbffdfff0u);
}

TEST_F(StackBuilder, SixtyFourBitStackIsAnInternalError) {
  std::vector<Auxiliary> entries = startEntries(false);
  for (Auxiliary& entry : entries) list.append(&entry);
  // EXPECT_EXIT runs the build in a child, as the refusal ends the process with status 1.
  EXPECT_EXIT(builder.buildStack(STACK_TOP, 0, nullptr, 0, nullptr, &list, false), ::testing::ExitedWithCode(1),
              "32-bit subject with 64-bit stack!");
}

TEST_F(StackBuilder, DumpShowsWordsAndCharactersUpToTheLastString) {
  std::vector<Auxiliary> entries = {{AT_PLATFORM, reinterpret_cast<std::uint64_t>(platformText), "AT_PLATFORM"},
                                    {AT_NULL, 0, "AT_NULL"}};
  const SubjectAddress stackPointer = build(entries, {"ab"}, {"X=\x01"});
  // The expected dump spells out addresses, so it makes sense only for this stack pointer.
  ASSERT_EQ(stackPointer, 0xbffdffb0u);
  testsupport::ChildEnd end = testsupport::runChild([stackPointer] { ELFStackBuilder::dumpStack(stackPointer); }, true);
  EXPECT_EQ(end.status, 0);
  // Given just the stack pointer, the dump ends after the last environment string: seven bytes
  // from 0xbffdffe0 lead to 0xbffdffe7. Words are printed whole, so the final one includes a
  // canary byte that the character column leaves out. Zeros and unprintable bytes such as 0x01
  // appear as dots.
  EXPECT_EQ(end.errorText,
            "Subject stack dump 0xbffdffb0 - 0xbffdffe7\n"
            "0xbffdffb0:  0x00000001  0xbffdffe0  0x00000000  0xbffdffe3  \"................\"\n"
            "0xbffdffc0:  0x00000000  0x0000000f  0xbffdfff0  0x00000000  \"................\"\n"
            "0xbffdffd0:  0x00000000  0x23232323  0x23232323  0x23232323  \"....############\"\n"
            "0xbffdffe0:  0x58006261  0x2300013d                          \"ab.X=..\"\n");
}

}  // namespace
