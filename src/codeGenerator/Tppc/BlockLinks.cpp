#include "codeGenerator/Tppc/BlockLinks.h"

#include <initializer_list>

#include "codeGenerator/Tppc/BackEnd.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "utilities/Tlinux/CodeWriteViews.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

// Word positions in an exit: the compared address, the test of the link and its two
// branches, then (with the interrupt check) the check's own test and return.
constexpr std::uint32_t ADDRESS_WORD = 2, TEST_WORD = ADDRESS_WORD + FULL_IMMEDIATE_WORDS;
constexpr std::uint32_t R12 = 12;
// A b reaches 2^25 bytes either way, a bc 2^15.
constexpr std::int64_t BRANCH_REACH = std::int64_t{1} << 25;
constexpr std::int64_t CONDITIONAL_REACH = std::int64_t{1} << 15;

bool reaches(std::int64_t displacement, std::int64_t reach) {
  return displacement >= -reach && displacement < reach && (displacement & 3) == 0;
}

// The test's words: a compare of the address with the code pointer, or, with the check, the
// two xor-ed and or-ed with the interrupt-pending byte (loaded into r12) and compared with 0.
std::uint32_t testWords(bool check) { return check ? 4 : 1; }
// Where the direct branches lie: the conditional one after the test, then the other.
std::uint32_t conditionalWord(bool check) { return TEST_WORD + testWords(check); }
std::uint32_t exitWordCount(bool check) { return conditionalWord(check) + (check ? 5 : 3); }

// The words of an exit whose link holds address and whose direct branches are conditional
// and branch.
void exitWords(bool check, std::uint64_t address, std::uint32_t conditional, std::uint32_t branch,
               std::uint32_t* words) {
  words[0] = ppcLd(R11, 8, R3);
  words[1] = ppcMtctr(R11);
  fullImmediateWords(R0, address, words + ADDRESS_WORD);
  std::uint32_t at = TEST_WORD;
  if (check) {
    words[at++] = ppcXor(R0, R0, R11);
    words[at++] = ppcLbz(R12, CONTEXT_INTERRUPT_PENDING, R4);
    words[at++] = ppcOr(R0, R0, R12);
    words[at++] = ppcCmpldi(0, R0, 0);
  } else {
    words[at++] = ppcCmpd(0, R0, R11);
  }
  words[at++] = conditional;
  words[at++] = branch;
  if (check) {
    // The way on when the test failed: back to the run glue when an interrupt is pending.
    words[at++] = ppcCmpwi(0, R12, 0);
    words[at++] = ppcBclr(BRANCH_IF_FALSE, CR0_EQ);
  }
  words[at] = ppcBctr();
}

// The unlinked branches: past the direct branch when the test fails, then on.
std::uint32_t unlinkedConditional() { return ppcBc(BRANCH_IF_FALSE, CR0_EQ, 8); }

std::uint64_t addressOf(const BasicBlock* block) { return reinterpret_cast<std::uintptr_t>(block); }

// Whether the words at site are an unlinked exit to target, and which form.
bool isUnlinkedExit(const std::uint32_t* site, std::uint64_t target, bool* check) {
  for (bool form : {false, true}) {
    std::uint32_t words[BlockLinks::MAXIMUM_EXIT_WORDS];
    exitWords(form, target, unlinkedConditional(), ppcB(4), words);
    std::uint32_t i = 0;
    while (i < exitWordCount(form) && site[i] == words[i]) ++i;
    if (i == exitWordCount(form)) {
      *check = form;
      return true;
    }
    // The forms part at the test's first word.
    if (i < TEST_WORD) return false;
  }
  return false;
}

// The address the full load at words puts into r0 (whatever its form's register fields).
std::uint64_t loadedAddress(const std::uint32_t* words) {
  return (std::uint64_t{words[0] & 0xFFFF} << 48) | (std::uint64_t{words[1] & 0xFFFF} << 32) |
         ((words[3] & 0xFFFF) << 16) | (words[4] & 0xFFFF);
}

}  // namespace

namespace BlockLinks {

void plantExit(BackEnd* backEnd, const BasicBlock* target, bool checkInterrupt) {
  std::uint32_t words[MAXIMUM_EXIT_WORDS];
  exitWords(checkInterrupt, addressOf(target), unlinkedConditional(), ppcB(4), words);
  for (std::uint32_t i = 0; i < exitWordCount(checkInterrupt); ++i) backEnd->emit(words[i]);
}

void forEachUnlinkedExit(TargetAddress start, void (*visit)(void*, TargetAddress, BasicBlock*), void* data) {
  if (swapMode == SWAP_MODE_SWAPPED) return;
  const std::uint32_t first = ppcLd(R11, 8, R3);
  for (auto* word = reinterpret_cast<const std::uint32_t*>(start); *word != END_OF_CODE_MARKER; ++word) {
    if (*word != first) continue;
    const std::uint64_t target = loadedAddress(word + ADDRESS_WORD);
    bool check = false;
    if (isUnlinkedExit(word, target, &check))
      visit(data, reinterpret_cast<TargetAddress>(word), reinterpret_cast<BasicBlock*>(target));
  }
}

bool link(TargetAddress site, const BasicBlock* target, TargetAddress code) {
  if (swapMode == SWAP_MODE_SWAPPED) return false;
  auto* words = reinterpret_cast<std::uint32_t*>(site);
  bool check = false;
  if (!isUnlinkedExit(words, addressOf(target), &check) || !CodeWriteViews::mayPatch(site)) return false;
  // Code near enough is reached by the test's own branch (beq), other code by the branch
  // after it.
  const std::uint32_t conditional = conditionalWord(check);
  const auto from = [&](std::uint32_t word) { return static_cast<std::int64_t>(code - (site + 4 * word)); };
  std::uint32_t linked[MAXIMUM_EXIT_WORDS];
  if (reaches(from(conditional), CONDITIONAL_REACH)) {
    exitWords(check, code, ppcBc(BRANCH_IF_TRUE, CR0_EQ, static_cast<std::int32_t>(from(conditional))), ppcB(4),
              linked);
  } else if (reaches(from(conditional + 1), BRANCH_REACH)) {
    exitWords(check, code, unlinkedConditional(), ppcB(static_cast<std::int32_t>(from(conditional + 1))), linked);
  } else {
    return false;
  }
  // Written beside the running code: until the new words are seen, the exit takes its
  // unlinked way, which stays right.
  std::uint32_t* patch = CodeWriteViews::writable(words);
  for (std::uint32_t i = ADDRESS_WORD; i < exitWordCount(check); ++i) patch[i] = linked[i];
  flushInstructionCache(site, 4 * exitWordCount(check));
  return true;
}

}  // namespace BlockLinks
