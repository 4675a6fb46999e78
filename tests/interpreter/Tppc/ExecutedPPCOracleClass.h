#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedPPCOracle.h"

// What the random-word classes of the executed oracle share: their cases, each with a random
// entry image and a NIP of its own, a random second page in the memory-window classes, the
// addresses that aim a word into its case's pair, and the check that every case agreed.
namespace ppcoracle {

constexpr std::uint64_t CODE_ADDRESS = 0x10000000;

// Where a class's words address memory: the window's chunks, or a pair of pages a case.
constexpr bool IN_CHUNKS = false, IN_PAIRS = true;

// Read-only or unmapped a quarter of the time each, else writable.
inline SecondPage randomSecondPage(Random& random) {
  switch (random.below(4)) {
    case 0:
      return SecondPage::ReadOnly;
    case 1:
      return SecondPage::Unmapped;
    default:
      return SecondPage::ReadWrite;
  }
}

// An address for `size` bytes in case i's pair: straddling the end of the first page,
// aligned, or anywhere.
inline std::uint64_t pairTarget(Random& random, std::size_t i, unsigned size) {
  const std::uint64_t pair = pairAddress(i);
  switch (random.below(3)) {
    case 0:
      return pair + 4096 - size - 1 + random.below(size + 2);
    case 1:
      return pair + (random.below(PAIR_BYTES - size) & ~std::uint64_t{size - 1});
    default:
      return pair + random.below(PAIR_BYTES - size + 1);
  }
}

inline void expectAgreement(const std::vector<std::string>& mismatches, std::size_t count) {
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << count << " differ; the first:\n"
                                  << (mismatches.empty() ? std::string() : mismatches.front());
}

// The word of case i, made from the random pool; it may also set the case's registers,
// second page and the rest.
typedef std::function<std::uint32_t(Random&, Case&, std::size_t)> CaseWord;

// A class of classCount() words from `seed`, compared in the window's chunks, or with
// `inPairs` each over its own pair of pages with a random second page.
inline void runClass(std::uint64_t seed, bool inPairs, const CaseWord& word) {
  Random random(seed);
  std::vector<Case> cases(classCount());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    random.fill(c.entry);
    c.entry.state.setNip(CODE_ADDRESS + 4 * i);
    if (inPairs) c.second = randomSecondPage(random);
    c.word = word(random, c, i);
  }
  expectAgreement(inPairs ? compareInPairs(cases, seed) : compare(cases, seed), cases.size());
}

}  // namespace ppcoracle
