#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedPPCOracle.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

using ppcoracle::Case;
using ppcoracle::Random;

constexpr std::uint64_t CODE_ADDRESS = 0x10000000;

// A word generator: the word for case i, with its entry image to adjust.
typedef std::function<std::uint32_t(Random&, std::size_t, Case&)> Words;

void expectAgreement(std::vector<Case>& cases, std::uint64_t seed) {
  std::vector<std::string> mismatches = ppcoracle::compare(cases, seed);
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << cases.size() << " differ; the first:\n"
                                  << (mismatches.empty() ? std::string() : mismatches.front());
}

// A class of random words over random images.
void runClass(std::uint64_t seed, const Words& words) {
  Random random(seed);
  const unsigned count = ppcoracle::classCount();
  ppcoracle::reserveWindow(count);
  std::vector<Case> cases(count);
  for (std::size_t i = 0; i < count; ++i) {
    random.fill(cases[i].entry);
    cases[i].entry.state.setNip(CODE_ADDRESS + 4 * i);
    cases[i].word = words(random, i, cases[i]);
  }
  expectAgreement(cases, seed);
}

std::uint32_t rc(Random& random) { return random.coin() ? 1 : 0; }

// An FXM field: 0, 0xFF, one bit, or any.
std::uint32_t fxm(Random& random) {
  switch (random.below(4)) {
    case 0:
      return random.coin() ? 0 : 0xFF;
    case 1:
    case 2:
      return 1u << random.below(8);
    default:
      return random.below(256);
  }
}

// (RA|0) + RB inside the case's chunk of the window.
void pointIntoChunk(Random& random, std::size_t i, Case& c, unsigned ra, unsigned rb) {
  const std::uint64_t target = ppcoracle::chunkAddress(i) + random.below(ppcoracle::CHUNK_BYTES);
  auto& gpr = c.entry.state.uc_mcontext.gp_regs;
  const std::uint64_t base = ra == 0 ? 0 : gpr[ra];
  gpr[rb] = target - base;
}

std::uint32_t cacheWord(Random& random, std::size_t i, Case& c) {
  typedef std::uint32_t (*Emitter)(std::uint32_t, std::uint32_t);
  static const Emitter emitters[] = {&ppcDcbz, &ppcDcbt, &ppcDcbtst, &ppcDcbst, &ppcDcbf, &ppcIcbi};
  const unsigned ra = random.coin() ? 0 : random.gpr();
  unsigned rb = random.gpr();
  while (rb == ra) rb = random.gpr();
  pointIntoChunk(random, i, c, ra, rb);
  return emitters[random.below(6)](ra, rb);
}

TEST(ExecutedPPCOracle, RandomBarriers) {
  runClass(0x5EED0001, [](Random& random, std::size_t, Case&) { return random.coin() ? ppcSync() : ppcIsync(); });
}

TEST(ExecutedPPCOracle, RandomDoublewordMultiplyAndDivide) {
  runClass(0x5EED0002, [](Random& random, std::size_t, Case&) {
    typedef std::uint32_t (*Emitter)(std::uint32_t, std::uint32_t, std::uint32_t);
    static const Emitter emitters[] = {&ppcMulld, &ppcMulldo, &ppcDivdu, &ppcDivduo, &ppcDivd, &ppcDivdo};
    return emitters[random.below(6)](random.gpr(), random.gpr(), random.gpr()) | rc(random);
  });
}

TEST(ExecutedPPCOracle, RandomWordMultipliesAndPopulationCount) {
  runClass(0x5EED0003, [](Random& random, std::size_t, Case&) {
    switch (random.below(4)) {
      case 0:
        return ppcMulhwu(random.gpr(), random.gpr(), random.gpr()) | rc(random);
      case 1:
        return ppcMullw(random.gpr(), random.gpr(), random.gpr()) | rc(random);
      case 2:
        return ppcMullwo(random.gpr(), random.gpr(), random.gpr()) | rc(random);
      default:
        return ppcPopcntb(random.gpr(), random.gpr());
    }
  });
}

TEST(ExecutedPPCOracle, RandomConditionRegisterMoves) {
  runClass(0x5EED0004, [](Random& random, std::size_t, Case&) {
    // (mfocrf is left out: the interpreter gives the whole condition register, as mfcr, where
    // the architecture leaves the other fields undefined and this processor clears them.)
    switch (random.below(3)) {
      case 0:
        return ppcMfcr(random.gpr());
      case 1:
        return ppcMtcrf(fxm(random), random.gpr());
      default:
        return ppcMtocrf(1u << random.below(8), random.gpr());
    }
  });
}

TEST(ExecutedPPCOracle, RandomCacheBlockInstructions) { runClass(0x5EED0005, &cacheWord); }

// The cases that matter, each over a random image with the operands set.
TEST(ExecutedPPCOracle, DirectedCases) {
  struct Operands {
    std::uint64_t a, b, xer;
  };
  const Operands operands[] = {
      {0x4000000000000001ull, 4, 0},            // the doubleword product overflows, SO clear
      {0x4000000000000001ull, 4, 0x80000000},   // ... with SO set
      {7, 0, 0},                                // division by zero
      {0x8000000000000000ull, ~0ull, 0},        // the most negative value by -1
      {0xFFFFFFFF, 0xFFFFFFFF, 0},              // the high word of the largest word product
      {0x7FFFFFFF, 0x7FFFFFFF, 0x20000000},     // a word product past 32 signed bits, CA kept
      {0xFFFFFFFF80000000ull, 0xFFFFFFFFFFFFFFFFull, 0xC0000000},
      {0xFF00FF0001020304ull, 0, 0},
  };
  typedef std::uint32_t (*Emitter)(std::uint32_t, std::uint32_t, std::uint32_t);
  const Emitter arithmetic[] = {&ppcMulld, &ppcMulldo, &ppcDivdu, &ppcDivduo, &ppcDivd, &ppcDivdo,
                                &ppcMulhwu, &ppcMullw, &ppcMullwo};
  Random random(0x5EED0006);
  std::vector<Case> cases;
  auto add = [&](std::uint32_t word, const std::function<void(Case&)>& set) {
    cases.emplace_back();
    Case& c = cases.back();
    random.fill(c.entry);
    c.entry.state.setNip(CODE_ADDRESS + 4 * cases.size());
    c.word = word;
    set(c);
  };
  for (const Operands& o : operands) {
    for (Emitter emitter : arithmetic) {
      for (std::uint32_t record = 0; record < 2; ++record) {
        add(emitter(3, 4, 5) | record, [&](Case& c) {
          c.entry.state.uc_mcontext.gp_regs[4] = o.a;
          c.entry.state.uc_mcontext.gp_regs[5] = o.b;
          c.entry.state.uc_mcontext.gp_regs[37] = o.xer;
        });
      }
    }
    add(ppcPopcntb(3, 4), [&](Case& c) { c.entry.state.uc_mcontext.gp_regs[4] = o.a; });
  }
  // Every single FXM bit, none and all.
  for (std::uint32_t mask : {0x00u, 0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x20u, 0x40u, 0x80u, 0xFFu}) {
    add(ppcMtcrf(mask, 6), [](Case&) {});
    if (mask != 0 && mask != 0xFF) add(ppcMtocrf(mask, 6), [](Case&) {});
  }
  add(ppcMfcr(8), [](Case&) {});
  add(ppcIsync(), [](Case&) {});
  add(ppcSync(), [](Case&) {});
  // The cache instructions with RA 0 and not.
  ppcoracle::reserveWindow(64);
  typedef std::uint32_t (*CacheEmitter)(std::uint32_t, std::uint32_t);
  for (CacheEmitter emitter : {&ppcDcbz, &ppcDcbt, &ppcDcbtst, &ppcDcbst, &ppcDcbf, &ppcIcbi}) {
    for (unsigned ra : {0u, 9u}) {
      const std::size_t chunk = cases.size();
      add(emitter(ra, 10), [&](Case& c) { pointIntoChunk(random, chunk, c, ra, 10); });
    }
  }
  expectAgreement(cases, 0x5EED0006);
}

}  // namespace
