#include "codeGenerator/Tppc/BlockLinks.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

// Word positions in an exit: the compared address, the compare and the direct branch.
constexpr std::uint32_t ADDRESS_WORD = 2, COMPARE_WORD = ADDRESS_WORD + FULL_IMMEDIATE_WORDS, BRANCH_WORD = COMPARE_WORD + 2;
// A b reaches 2^25 bytes either way, a bc 2^15.
constexpr std::int64_t BRANCH_REACH = std::int64_t{1} << 25;
constexpr std::int64_t CONDITIONAL_REACH = std::int64_t{1} << 15;

bool reaches(std::int64_t displacement, std::int64_t reach) {
  return displacement >= -reach && displacement < reach && (displacement & 3) == 0;
}

// The words of an exit whose link holds address and whose direct branch is branch.
void exitWords(std::uint64_t address, std::uint32_t branch, std::uint32_t* words) {
  words[0] = ppcLd(R11, 8, R3);
  words[1] = ppcMtctr(R11);
  fullImmediateWords(R0, address, words + ADDRESS_WORD);
  words[COMPARE_WORD] = ppcCmpd(0, R0, R11);
  words[COMPARE_WORD + 1] = ppcBc(BRANCH_IF_FALSE, CR0_EQ, 8);
  words[BRANCH_WORD] = branch;
  words[BRANCH_WORD + 1] = ppcBctr();
}

std::uint64_t addressOf(const BasicBlock* block) { return reinterpret_cast<std::uintptr_t>(block); }

// Whether the words at site are the unlinked exit to target.
bool isUnlinkedExit(const std::uint32_t* site, std::uint64_t target) {
  std::uint32_t words[BlockLinks::EXIT_WORDS];
  exitWords(target, ppcB(4), words);
  for (std::uint32_t i = 0; i < BlockLinks::EXIT_WORDS; ++i)
    if (site[i] != words[i]) return false;
  return true;
}

// The address the full load at words puts into r0 (whatever its form's register fields).
std::uint64_t loadedAddress(const std::uint32_t* words) {
  return (std::uint64_t{words[0] & 0xFFFF} << 48) | (std::uint64_t{words[1] & 0xFFFF} << 32) |
         ((words[3] & 0xFFFF) << 16) | (words[4] & 0xFFFF);
}

}  // namespace

namespace BlockLinks {

void plantExit(BackEnd* backEnd, const BasicBlock* target) {
  std::uint32_t words[EXIT_WORDS];
  exitWords(addressOf(target), ppcB(4), words);
  for (std::uint32_t word : words) backEnd->emit(word);
}

void forEachUnlinkedExit(TargetAddress start, void (*visit)(void*, TargetAddress, BasicBlock*), void* data) {
  if (swapMode == SWAP_MODE_SWAPPED) return;
  const std::uint32_t first = ppcLd(R11, 8, R3);
  for (auto* word = reinterpret_cast<const std::uint32_t*>(start); *word != END_OF_CODE_MARKER; ++word) {
    if (*word != first) continue;
    const std::uint64_t target = loadedAddress(word + ADDRESS_WORD);
    if (isUnlinkedExit(word, target))
      visit(data, reinterpret_cast<TargetAddress>(word), reinterpret_cast<BasicBlock*>(target));
  }
}

bool link(TargetAddress site, const BasicBlock* target, TargetAddress code) {
  if (swapMode == SWAP_MODE_SWAPPED) return false;
  auto* words = reinterpret_cast<std::uint32_t*>(site);
  if (!isUnlinkedExit(words, addressOf(target))) return false;
  // Code near enough is reached by the test itself (beq), other code by the branch after it.
  const auto from = [&](std::uint32_t word) { return static_cast<std::int64_t>(code - (site + 4 * word)); };
  std::uint32_t linked[EXIT_WORDS];
  if (reaches(from(COMPARE_WORD + 1), CONDITIONAL_REACH)) {
    exitWords(code, ppcB(4), linked);
    linked[COMPARE_WORD + 1] = ppcBc(BRANCH_IF_TRUE, CR0_EQ, static_cast<std::int32_t>(from(COMPARE_WORD + 1)));
  } else if (reaches(from(BRANCH_WORD), BRANCH_REACH)) {
    exitWords(code, ppcB(static_cast<std::int32_t>(from(BRANCH_WORD))), linked);
  } else {
    return false;
  }
  for (std::uint32_t i = ADDRESS_WORD; i < EXIT_WORDS; ++i) words[i] = linked[i];
  flushInstructionCache(site, 4 * EXIT_WORDS);
  return true;
}

}  // namespace BlockLinks
