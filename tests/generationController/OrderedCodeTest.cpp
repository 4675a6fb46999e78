// Memory-ordered code: in memory-consistency mode 4 the generation controller, with the real
// front end and back end, plants an isync before each subject read and an lwsync before
// each subject write. Accesses based on ESP, and on EBP while it stays within
// NOSYNC_ON_STACK_ACCESSES_FRAME_SIZE of ESP, go without while SYNC_ON_STACK_ACCESSES is off.
#include <string>

#include "GenControllerFixture.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

using namespace gencontrollertest;

constexpr std::int32_t MEMORY_ORDERED_MODE = 4;

// The barriers and subject accesses of generated code in their order: 'i' isync, 'l'
// lwsync, 'R' a subject read, 'W' a subject write (the run is big-endian, so subject words
// are read and written byte-reversed).
std::string orderingOf(const std::uint32_t* code) {
  constexpr std::uint32_t ISYNC = 0x4C00012C, LWSYNC = 0x7C2004AC;
  constexpr std::uint32_t X_FORM = 31, LWBRX = 534, STWBRX = 662;
  std::string seen;
  for (const std::uint32_t* word = code; *word != GenController::END_MARKER; ++word) {
    const std::uint32_t extended = (*word >> 1) & 0x3FF;
    if (*word == ISYNC)
      seen += 'i';
    else if (*word == LWSYNC)
      seen += 'l';
    else if (*word >> 26 == X_FORM && extended == LWBRX)
      seen += 'R';
    else if (*word >> 26 == X_FORM && extended == STWBRX)
      seen += 'W';
  }
  return seen;
}

// The code, then jmp EXIT.
Bytes withExit(Bytes code) {
  const std::int32_t rel = static_cast<std::int32_t>(EXIT - (ORACLE_WINDOW + code.size() + 5));
  code.insert(code.end(),
              {0xE9, std::uint8_t(rel), std::uint8_t(rel >> 8), std::uint8_t(rel >> 16), std::uint8_t(rel >> 24)});
  return code;
}

class OrderedCodeTest : public GenControllerTest {
 protected:
  OrderedCodeTest() : modeBefore(memoryConsistencyMode), syncBefore(SYNC_ON_STACK_ACCESSES) {
    memoryConsistencyMode = MEMORY_ORDERED_MODE;
  }
  ~OrderedCodeTest() override {
    memoryConsistencyMode = modeBefore;
    SYNC_ON_STACK_ACCESSES = syncBefore;
  }
  const std::int32_t modeBefore;
  const bool syncBefore;
};

struct AccessCase {
  const char* kind;
  Bytes code;
  bool frameTagged;        // the block's tag says EBP lies within the frame size of ESP
  const char* stackSpared;  // SYNC_ON_STACK_ACCESSES off
  const char* stackSynced;  // SYNC_ON_STACK_ACCESSES on
};

TEST_F(OrderedCodeTest, EachSubjectReadFollowsAnIsyncAndEachWriteAnLwsync) {
  const AccessCase cases[] = {
      {"mov eax,[ebx]", {0x8B, 0x03}, false, "iR", "iR"},
      {"mov [ebx],ecx", {0x89, 0x0B}, false, "lW", "lW"},
      {"add [ebx],eax", {0x01, 0x03}, false, "iRlW", "iRlW"},
      {"mov eax,[ebx]; mov [ebx+4],eax; mov ecx,[ebx+8]", {0x8B, 0x03, 0x89, 0x43, 0x04, 0x8B, 0x4B, 0x08}, false,
       "iRlWiR", "iRlWiR"},
      {"push eax", {0x50}, false, "W", "lW"},
      {"pop eax", {0x58}, false, "R", "iR"},
      {"mov ebp,esp; mov eax,[ebp+8]; mov [ebp-4],ecx", {0x89, 0xE5, 0x8B, 0x45, 0x08, 0x89, 0x4D, 0xFC}, false, "RW",
       "iRlW"},
      {"mov eax,[ebp+8] with EBP near ESP", {0x8B, 0x45, 0x08}, true, "R", "iR"},
      {"mov eax,[ebp+8] with EBP anywhere", {0x8B, 0x45, 0x08}, false, "iR", "iR"},
  };
  for (const bool sync : {false, true}) {
    SYNC_ON_STACK_ACCESSES = sync;
    TranslationOptions options(context);
    for (const AccessCase& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + (sync ? ", stack accesses synced" : ", stack accesses spared"));
      place(withExit(c.code));
      std::uint64_t tag = X86CompatibilityTag().value();
      if (c.frameTagged) tag |= X86CompatibilityTag::EBP_STACK;
      BasicBlock* block = newBlock(tag);
      ASSERT_EQ(GenController::translateBlock(context, block), block);
      const auto* code = reinterpret_cast<const std::uint32_t*>(block->getTargetCodePtr());
      ASSERT_NE(code, nullptr);
      EXPECT_EQ(orderingOf(code), sync ? c.stackSynced : c.stackSpared);
    }
  }
}

}  // namespace
