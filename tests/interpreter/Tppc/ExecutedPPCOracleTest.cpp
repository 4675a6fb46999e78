#include <cstdint>
#include <cstring>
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

// A 16-bit immediate: uniform, or one of the field's edges.
std::uint32_t immediate(Random& random) {
  static const std::uint32_t edges[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0xFFFE};
  return random.below(3) == 0 ? edges[random.below(sizeof edges / sizeof edges[0])]
                              : static_cast<std::uint32_t>(random.below(0x10000));
}

TEST(ExecutedPPCOracle, RandomConditionRegisterLogic) {
  runClass(0x5EED0010, [](Random& random, std::size_t, Case&) {
    typedef std::uint32_t (*Emitter)(std::uint32_t, std::uint32_t, std::uint32_t);
    static const Emitter emitters[] = {&ppcCrand, &ppcCrandc, &ppcCreqv, &ppcCrnand,
                                       &ppcCrnor, &ppcCror,   &ppcCrorc, &ppcCrxor};
    switch (random.below(5)) {
      case 0:
        return ppcMcrf(static_cast<std::uint32_t>(random.below(8)), static_cast<std::uint32_t>(random.below(8)));
      case 1:
        return ppcMcrxr(static_cast<std::uint32_t>(random.below(8)));
      case 2: {
        // One bit for all three operands.
        const std::uint32_t bit = static_cast<std::uint32_t>(random.below(32));
        return emitters[random.below(8)](bit, bit, bit);
      }
      default:
        return emitters[random.below(8)](static_cast<std::uint32_t>(random.below(32)),
                                         static_cast<std::uint32_t>(random.below(32)),
                                         static_cast<std::uint32_t>(random.below(32)));
    }
  });
}

TEST(ExecutedPPCOracle, RandomUnsignedCompares) {
  runClass(0x5EED0011, [](Random& random, std::size_t, Case& c) {
    const std::uint32_t bf = static_cast<std::uint32_t>(random.below(8)), l = rc(random);
    const unsigned ra = random.gpr(), rb = random.gpr();
    // Equal low words now and then, with the upper words free.
    if (random.below(4) == 0) {
      auto& gpr = c.entry.state.uc_mcontext.gp_regs;
      gpr[rb] = (gpr[rb] & ~0xFFFFFFFFull) | (gpr[ra] & 0xFFFFFFFFull);
    }
    return random.coin() ? ppcCmpl(bf, l, ra, rb) : ppcCmpli(bf, l, ra, immediate(random));
  });
}

TEST(ExecutedPPCOracle, RandomImmediates) {
  runClass(0x5EED0012, [](Random& random, std::size_t, Case&) {
    typedef std::uint32_t (*Signed)(std::uint32_t, std::uint32_t, std::int32_t);
    typedef std::uint32_t (*Unsigned)(std::uint32_t, std::uint32_t, std::uint32_t);
    static const Signed arithmetic[] = {&ppcAddi, &ppcAddis, &ppcAddic, &ppcSubfic, &ppcMulli};
    static const Unsigned logical[] = {&ppcOri, &ppcOris, &ppcXori, &ppcXoris};
    // RA 0 now and then (the value 0 for addi and addis).
    const unsigned rt = random.gpr(), ra = random.below(4) == 0 ? 0 : random.gpr();
    if (random.below(9) < 5) {
      return arithmetic[random.below(5)](rt, ra, static_cast<std::int16_t>(immediate(random)));
    }
    return logical[random.below(4)](random.gpr(), random.gpr(), immediate(random));
  });
}

TEST(ExecutedPPCOracle, RandomSpecialRegisterMoves) {
  runClass(0x5EED0013, [](Random& random, std::size_t, Case&) {
    static const std::uint32_t registers[] = {1, 8, 9, 256};
    const std::uint32_t spr = registers[random.below(4)];
    return random.coin() ? ppcMfspr(random.gpr(), spr) : ppcMtspr(spr, random.gpr());
  });
}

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

// The edge cases of the immediates, the unsigned compares and the condition-register
// logic, each over a random image with its operands set; the expectations are the native
// run's.
TEST(ExecutedPPCOracle, DirectedImmediateCompareAndConditionCases) {
  Random random(0x5EED0014);
  std::vector<Case> cases;
  typedef std::vector<std::pair<unsigned, std::uint64_t>> Settings;  // slot, value
  auto add = [&](std::uint32_t word, const Settings& settings) {
    cases.emplace_back();
    Case& c = cases.back();
    random.fill(c.entry);
    c.entry.state.setNip(CODE_ADDRESS + 4 * cases.size());
    c.word = word;
    for (const auto& setting : settings) c.entry.state.uc_mcontext.gp_regs[setting.first] = setting.second;
  };
  constexpr unsigned XER = 37, CR = 38;
  // addi and addis with the RA field 0 take 0, not r0; addis with SI 0x8000.
  add(ppcAddi(3, 0, -5), {{0, 0x123456789ull}});
  add(ppcAddis(3, 0, 0x7FFF), {{0, 0x123456789ull}});
  add(ppcAddis(3, 4, static_cast<std::int16_t>(0x8000)), {{4, 0x100000000ull}});
  // The carries of addic and subfic, with CA set and clear on entry.
  for (std::uint64_t xer : {0ull, 0x20000000ull, 0xE0000000ull}) {
    add(ppcAddic(3, 4, 1), {{4, ~0ull}, {XER, xer}});
    add(ppcAddic(3, 4, 1), {{4, 0xFFFFFFFFull}, {XER, xer}});
    add(ppcAddic(3, 4, -1), {{4, 0}, {XER, xer}});
    add(ppcSubfic(3, 4, 0), {{4, 0}, {XER, xer}});
    add(ppcSubfic(3, 4, 0), {{4, 1}, {XER, xer}});
    add(ppcSubfic(3, 4, -1), {{4, 0x8000000000000000ull}, {XER, xer}});
  }
  add(ppcMulli(3, 4, -1), {{4, 0x8000000000000000ull}});
  add(ppcMulli(3, 4, 0x7FFF), {{4, 0x7FFFFFFFFFFFFFFFull}});
  // cmpl with L 0 and 1 on 0xFFFFFFFF00000001 against 1, with SO clear and set.
  for (std::uint64_t xer : {0ull, 0x80000000ull}) {
    for (std::uint32_t l : {0u, 1u}) {
      add(ppcCmpl(3, l, 4, 5), {{4, 0xFFFFFFFF00000001ull}, {5, 1}, {XER, xer}});
      add(ppcCmpli(5, l, 4, 1), {{4, 0xFFFFFFFF00000001ull}, {XER, xer}});
      add(ppcCmpli(0, l, 4, 0xFFFF), {{4, 0x1234567800000001ull}, {XER, xer}});
    }
  }
  // crxor and creqv with BT = BA = BB, the bit set and clear.
  for (std::uint64_t cr : {0ull, 0xFFFFFFFFull}) {
    add(ppcCrxor(6, 6, 6), {{CR, cr}});
    add(ppcCreqv(6, 6, 6), {{CR, cr}});
    add(ppcCrnor(31, 0, 31), {{CR, cr}});
  }
  // mcrxr with SO, OV and CA in every combination; mcrf onto itself and across.
  for (std::uint64_t flags = 0; flags < 8; ++flags) add(ppcMcrxr(static_cast<std::uint32_t>(flags)), {{XER, flags << 29 | 0x7F}});
  add(ppcMcrf(0, 0), {});
  add(ppcMcrf(7, 0), {});
  // The special registers, XER written with bits the processor does not keep.
  add(ppcMtspr(1, 4), {{4, ~0ull}});
  add(ppcMtspr(1, 4), {{4, 0x123456789ABCDEF0ull}});
  add(ppcMfspr(3, 1), {{XER, 0xE000007Full}});
  add(ppcMtspr(256, 4), {{4, 0xFFFFFFFF00000001ull}});
  add(ppcMfspr(3, 256), {});
  add(ppcMtspr(8, 4), {{4, 0x123}});
  add(ppcMtspr(9, 4), {{4, 0x456}});
  add(ppcMfspr(3, 8), {});
  add(ppcMfspr(3, 9), {});
  expectAgreement(cases, 0x5EED0014);
}

// A BO field: the usual encodings (always, on a condition, with a count) or any value.
std::uint32_t branchOptions(Random& random) {
  static const std::uint32_t usual[] = {20, 12, 4, 16, 18, 8, 0, 2, 10, 24, 26};
  return random.coin() ? usual[random.below(sizeof usual / sizeof usual[0])]
                       : static_cast<std::uint32_t>(random.below(32));
}

TEST(ExecutedPPCOracle, RandomBranches) {
  runClass(0x5EED0020, [](Random& random, std::size_t, Case& c) {
    const std::uint32_t link = rc(random), bi = static_cast<std::uint32_t>(random.below(32));
    switch (random.below(4)) {
      case 0:
        // Relative, or absolute into the low landing area.
        c.aim = random.coin() ? ppcoracle::Aim::Displacement : ppcoracle::Aim::Absolute;
        return ppcB(0) | link;
      case 1:
        c.aim = ppcoracle::Aim::Displacement;
        return ppcBc(branchOptions(random), bi, 0) | link;
      case 2:
        c.aim = ppcoracle::Aim::ThroughLr;
        return ppcBclr(branchOptions(random), bi) | link;
      default:
        c.aim = ppcoracle::Aim::ThroughCtr;
        return ppcBcctr(branchOptions(random) | 4, bi) | link;
    }
  });
}

// The branches' edge cases over random images with CTR and CR set; the expectations are
// the native run's.
TEST(ExecutedPPCOracle, DirectedBranchCases) {
  Random random(0x5EED0021);
  std::vector<Case> cases;
  constexpr unsigned CTR = 35, CR = 38;
  auto add = [&](std::uint32_t word, ppcoracle::Aim aim, std::uint64_t ctr, std::uint64_t cr) {
    cases.emplace_back();
    Case& c = cases.back();
    random.fill(c.entry);
    c.word = word;
    c.aim = aim;
    if (aim != ppcoracle::Aim::ThroughCtr) c.entry.state.uc_mcontext.gp_regs[CTR] = ctr;
    c.entry.state.uc_mcontext.gp_regs[CR] = cr;
  };
  using ppcoracle::Aim;
  // bdnz with CTR 1 (not taken, CTR 0) and 0 (taken, CTR all ones); and a count on all 64 bits.
  for (std::uint64_t ctr : {1ull, 0ull, 0x100000001ull, 0x100000000ull}) {
    add(ppcBc(16, 0, 0), Aim::Displacement, ctr, 0);
    add(ppcBc(18, 0, 0), Aim::Displacement, ctr, 0);  // bdz
  }
  for (std::uint64_t cr : {0ull, 0xFFFFFFFFull}) {
    add(ppcBcl(20, 0, 0), Aim::Displacement, 5, cr);   // always, with LK
    add(ppcBcl(12, 2, 0), Aim::Displacement, 5, cr);   // a conditional bcl, taken or not: LR written
    add(ppcBclr(20, 0) | 1, Aim::ThroughLr, 5, cr);    // bclrl: the old LR is the target
    add(ppcBclr(12, 31) | 1, Aim::ThroughLr, 5, cr);
    add(ppcBclr(0, 7), Aim::ThroughLr, 1, cr);         // count and condition
    add(ppcBcctr(20, 0) | 1, Aim::ThroughCtr, 0, cr);
  }
  add(ppcBl(0), Aim::Displacement, 0, 0);
  // ba and bla: the field alone is the target.
  add(ppcB(0), Aim::Absolute, 0, 0);
  add(ppcBl(0), Aim::Absolute, 0, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i].entry.state.setNip(CODE_ADDRESS + 4 * i);
  expectAgreement(cases, 0x5EED0021);
}

TEST(ExecutedPPCOracle, RandomLogicalExtendCountAndSignedCompares) {
  runClass(0x5EED0030, [](Random& random, std::size_t, Case&) {
    typedef std::uint32_t (*Three)(std::uint32_t, std::uint32_t, std::uint32_t);
    typedef std::uint32_t (*Two)(std::uint32_t, std::uint32_t);
    static const Three logical[] = {&ppcAnd, &ppcAndc, &ppcOr, &ppcOrc, &ppcXor, &ppcNand, &ppcNor, &ppcEqv};
    static const Two unary[] = {&ppcExtsb, &ppcExtsh, &ppcExtsw, &ppcCntlzw, &ppcCntlzd};
    switch (random.below(5)) {
      case 0:
      case 1:
        return logical[random.below(8)](random.gpr(), random.gpr(), random.gpr()) | rc(random);
      case 2:
        return unary[random.below(5)](random.gpr(), random.gpr()) | rc(random);
      case 3:
        return random.coin() ? ppcAndiDot(random.gpr(), random.gpr(), immediate(random))
                             : ppcAndisDot(random.gpr(), random.gpr(), immediate(random));
      default: {
        const std::uint32_t bf = static_cast<std::uint32_t>(random.below(8)), l = rc(random);
        return random.coin() ? ppcCmp(bf, l, random.gpr(), random.gpr())
                             : ppcCmpi(bf, l, random.gpr(), static_cast<std::int16_t>(immediate(random)));
      }
    }
  });
}

// A shift count: the word and doubleword edges or any value, with random upper bits now and
// then (they are not part of the count).
std::uint64_t shiftCount(Random& random) {
  static const std::uint64_t edges[] = {0, 1, 31, 32, 33, 63, 64, 65, 127, 128};
  std::uint64_t count = random.coin() ? edges[random.below(sizeof edges / sizeof edges[0])] : random.below(128);
  if (random.below(4) == 0) count |= random.next() & ~std::uint64_t{127};
  return count;
}

std::uint32_t oe(Random& random) { return random.coin() ? 0x400 : 0; }

TEST(ExecutedPPCOracle, RandomRotatesWithMask) {
  runClass(0x5EED0040, [](Random& random, std::size_t, Case&) {
    const std::uint32_t ra = random.gpr(), rs = random.gpr(), rb = random.gpr();
    const std::uint32_t sh = static_cast<std::uint32_t>(random.below(32)), mb = static_cast<std::uint32_t>(random.below(32)),
                        me = static_cast<std::uint32_t>(random.below(32));
    const std::uint32_t sh6 = static_cast<std::uint32_t>(random.below(64)), mb6 = static_cast<std::uint32_t>(random.below(64));
    switch (random.below(9)) {
      case 0:
        return ppcRlwinm(ra, rs, sh, mb, me) | rc(random);
      case 1:
        return ppcRlwnm(ra, rs, rb, mb, me) | rc(random);
      case 2:
        return ppcRlwimi(ra, rs, sh, mb, me) | rc(random);
      case 3:
        return ppcRldicl(ra, rs, sh6, mb6) | rc(random);
      case 4:
        return ppcRldicr(ra, rs, sh6, mb6) | rc(random);
      case 5:
        return ppcRldic(ra, rs, sh6, mb6) | rc(random);
      case 6:
        return ppcRldimi(ra, rs, sh6, mb6) | rc(random);
      case 7:
        return ppcRldcl(ra, rs, rb, mb6) | rc(random);
      default:
        return ppcRldcr(ra, rs, rb, mb6) | rc(random);
    }
  });
}

TEST(ExecutedPPCOracle, RandomShifts) {
  runClass(0x5EED0041, [](Random& random, std::size_t, Case& c) {
    typedef std::uint32_t (*Emitter)(std::uint32_t, std::uint32_t, std::uint32_t);
    static const Emitter byRegister[] = {&ppcSlw, &ppcSrw, &ppcSraw, &ppcSld, &ppcSrd, &ppcSrad};
    const std::uint32_t ra = random.gpr(), rs = random.gpr(), rb = random.gpr();
    c.entry.state.uc_mcontext.gp_regs[rb] = shiftCount(random);
    switch (random.below(4)) {
      case 0:
        return ppcSrawi(ra, rs, static_cast<std::uint32_t>(random.below(32))) | rc(random);
      case 1:
        return ppcSradi(ra, rs, static_cast<std::uint32_t>(random.below(64))) | rc(random);
      default:
        return byRegister[random.below(6)](ra, rs, rb) | rc(random);
    }
  });
}

TEST(ExecutedPPCOracle, RandomHighMultipliesAndWordDivides) {
  runClass(0x5EED0042, [](Random& random, std::size_t, Case&) {
    typedef std::uint32_t (*Emitter)(std::uint32_t, std::uint32_t, std::uint32_t);
    static const Emitter multiplies[] = {&ppcMulhw, &ppcMulhd, &ppcMulhdu};
    static const Emitter divides[] = {&ppcDivw, &ppcDivwu};
    const std::uint32_t rt = random.gpr(), ra = random.gpr(), rb = random.gpr();
    return random.coin() ? multiplies[random.below(3)](rt, ra, rb) | rc(random)
                         : divides[random.below(2)](rt, ra, rb) | oe(random) | rc(random);
  });
}

TEST(ExecutedPPCOracle, RandomAddsAndSubtracts) {
  runClass(0x5EED0043, [](Random& random, std::size_t, Case&) {
    typedef std::uint32_t (*Two)(std::uint32_t, std::uint32_t, std::uint32_t);
    typedef std::uint32_t (*One)(std::uint32_t, std::uint32_t);
    static const Two two[] = {&ppcAdd, &ppcSubf, &ppcAddc, &ppcSubfc, &ppcAdde, &ppcSubfe};
    static const One one[] = {&ppcNeg, &ppcAddme, &ppcSubfme, &ppcAddze, &ppcSubfze};
    const std::uint32_t rt = random.gpr(), ra = random.gpr();
    switch (random.below(5)) {
      case 0:
        return ppcAddicDot(rt, ra, static_cast<std::int16_t>(immediate(random)));
      case 1:
        return one[random.below(5)](rt, ra) | oe(random) | rc(random);
      default:
        return two[random.below(6)](rt, ra, random.gpr()) | oe(random) | rc(random);
    }
  });
}

// The integer edge cases, each over a random image with its operands set; the expectations
// are the native run's.
TEST(ExecutedPPCOracle, DirectedIntegerCases) {
  Random random(0x5EED0044);
  std::vector<Case> cases;
  typedef std::vector<std::pair<unsigned, std::uint64_t>> Settings;  // slot, value
  auto add = [&](std::uint32_t word, const Settings& settings) {
    cases.emplace_back();
    Case& c = cases.back();
    random.fill(c.entry);
    c.entry.state.setNip(CODE_ADDRESS + 4 * cases.size());
    c.word = word;
    for (const auto& setting : settings) c.entry.state.uc_mcontext.gp_regs[setting.first] = setting.second;
  };
  constexpr unsigned XER = 37;
  constexpr std::uint64_t SO = 0x80000000, SO_OV = 0xC0000000, CA = 0x20000000;
  for (std::uint64_t xer : {std::uint64_t{0}, SO}) {
    // rlwinm. whose low word has its top bit set: the processor compares the whole result.
    add(ppcRlwinmDot(3, 4, 0, 0, 31), {{4, 0xFFFFFFFF80000000ull}, {XER, xer}});
    add(ppcRlwinmDot(3, 4, 1, 0, 31), {{4, 0x40000000}, {XER, xer}});
    // A wrapping mask: the upper word takes the rotated copy.
    add(ppcRlwinmDot(3, 4, 8, 28, 3), {{4, 0x12345678F0000001ull}, {XER, xer}});
    add(ppcRlwimi(3, 4, 8, 28, 3) | 1, {{3, 0xAAAAAAAAAAAAAAAAull}, {4, 0x12345678F0000001ull}, {XER, xer}});
    add(ppcRlwimi(3, 4, 4, 4, 27), {{3, 0xAAAAAAAAAAAAAAAAull}, {4, 0x0123456789ABCDEFull}, {XER, xer}});
    add(ppcRlwnm(3, 4, 5, 16, 15), {{4, 0x0123456789ABCDEFull}, {5, 0xFFFFFFFFFFFFFFE4ull}, {XER, xer}});
    add(ppcRldic(3, 4, 8, 60) | 1, {{4, 0xFEDCBA9876543210ull}, {XER, xer}});
    add(ppcRldimi(3, 4, 8, 60), {{3, 0x5555555555555555ull}, {4, 0xFEDCBA9876543210ull}, {XER, xer}});
    // Word shifts by 32 to 63 and past, on a negative and a positive low word; sraw's carry.
    for (std::uint64_t count : {31ull, 32ull, 33ull, 63ull, 64ull, 0xFFFFFFFF00000020ull}) {
      for (std::uint64_t value : {0x00000000FFFFFFFFull, 0xFFFFFFFF7FFFFFFFull, 0x0000000180000000ull}) {
        add(ppcSlw(3, 4, 5) | 1, {{4, value}, {5, count}, {XER, xer}});
        add(ppcSraw(3, 4, 5) | 1, {{4, value}, {5, count}, {XER, xer | CA}});
        add(ppcSrad(3, 4, 5) | 1, {{4, value << 32 | value}, {5, count * 2}, {XER, xer}});
      }
    }
    add(ppcSrawi(3, 4, 0), {{4, 0xFFFFFFFF80000000ull}, {XER, xer | CA}});
    add(ppcSrawi(3, 4, 31) | 1, {{4, 0x80000001}, {XER, xer}});
    add(ppcSradi(3, 4, 40), {{4, 0x8000010000000000ull}, {XER, xer}});
    add(ppcSradi(3, 4, 40) | 1, {{4, 0x8000000000000000ull}, {XER, xer}});
    // Word divides by zero and past their range, with and without OE; a division that does
    // not overflow after one that did keeps SO.
    for (std::uint32_t record : {0u, 1u}) {
      add(ppcDivwo(3, 4, 5) | record, {{4, 7}, {5, 0}, {XER, xer}});
      add(ppcDivw(3, 4, 5) | record, {{4, 7}, {5, 0}, {XER, xer}});
      add(ppcDivwo(3, 4, 5) | record, {{4, 0x80000000}, {5, 0xFFFFFFFF}, {XER, xer}});
      add(ppcDivwo(3, 4, 5) | record, {{4, 0xFFFFFFFF80000000ull}, {5, ~0ull}, {XER, SO_OV}});
      add(ppcDivwo(3, 4, 5) | record, {{4, 100}, {5, 7}, {XER, SO_OV}});
      add(ppcDivwuo(3, 4, 5) | record, {{4, 0x80000000}, {5, 0}, {XER, xer}});
      add(ppcDivwuo(3, 4, 5) | record, {{4, 0xFFFFFFFF}, {5, 0xFFFFFFFF00000002ull}, {XER, SO_OV}});
      add(ppcMulhw(3, 4, 5) | record, {{4, 0x80000000}, {5, 0x80000000}, {XER, xer}});
      add(ppcMulhw(3, 4, 5) | record, {{4, 0x7FFFFFFF}, {5, 0xFFFFFFFF}, {XER, xer}});
      add(ppcMulhd(3, 4, 5) | record, {{4, 0x8000000000000000ull}, {5, ~0ull}, {XER, xer}});
      add(ppcMulhdu(3, 4, 5) | record, {{4, ~0ull}, {5, ~0ull}, {XER, xer}});
    }
    // addco. that overflows; the carrying and extended forms at their carries.
    add(ppcAddco(3, 4, 5) | 1, {{4, 0x7FFFFFFFFFFFFFFFull}, {5, 1}, {XER, xer}});
    add(ppcAddc(3, 4, 5) | 1, {{4, 0x7FFFFFFFFFFFFFFFull}, {5, 1}, {XER, xer | 0x40000000}});
    add(ppcAddco(3, 4, 5), {{4, 0xFFFFFFFFull}, {5, 1}, {XER, xer}});
    add(ppcSubfco(3, 4, 5) | 1, {{4, 1}, {5, 0x8000000000000000ull}, {XER, xer}});
    add(ppcSubfo(3, 4, 5) | 1, {{4, 5}, {5, 5}, {XER, SO_OV}});
    add(ppcAddeo(3, 4, 5) | 1, {{4, ~0ull}, {5, 0}, {XER, xer | CA}});
    add(ppcSubfeo(3, 4, 5) | 1, {{4, 0}, {5, 0x7FFFFFFFFFFFFFFFull}, {XER, xer | CA}});
    add(ppcNego(3, 4) | 1, {{4, 0x8000000000000000ull}, {XER, xer}});
    add(ppcNeg(3, 4) | 1, {{4, 0x8000000000000000ull}, {XER, xer}});
    add(ppcAddmeo(3, 4) | 1, {{4, 0x8000000000000000ull}, {XER, xer}});
    add(ppcSubfmeo(3, 4) | 1, {{4, 0x8000000000000000ull}, {XER, xer}});
    add(ppcAddzeo(3, 4) | 1, {{4, 0x7FFFFFFFFFFFFFFFull}, {XER, xer | CA}});
    add(ppcSubfzeo(3, 4) | 1, {{4, ~0ull}, {XER, xer}});
    add(ppcAddicDot(3, 4, -1), {{4, 0}, {XER, xer | CA}});
    add(ppcAddicDot(3, 4, 1), {{4, 0x7FFFFFFFFFFFFFFFull}, {XER, xer}});
    // cmp with L 1 and L 0 where the upper words differ from what the low words say.
    for (std::uint32_t l : {0u, 1u}) {
      add(ppcCmp(0, l, 4, 5), {{4, 0x7FFFFFFFFFFFFFFFull}, {5, ~0ull}, {XER, xer}});
      add(ppcCmp(2, l, 4, 5), {{4, 0x00000001FFFFFFFFull}, {5, 0xFFFFFFFF00000001ull}, {XER, xer}});
    }
    // andis. with UI 0x8000: the product is positive; cntlzw of a zero low word.
    add(ppcAndisDot(3, 4, 0x8000), {{4, 0xFFFFFFFF80000000ull}, {XER, xer}});
    add(ppcCntlzw(3, 4) | 1, {{4, 0xFFFFFFFF00000000ull}, {XER, xer}});
  }
  expectAgreement(cases, 0x5EED0044);
}

// The floating-point classes: every FPR may take part; the images carry the pool of
// patterns (zeros, infinities, NaNs, denormals, extremes) and a rounding mode 0 to 3.
std::uint32_t fpr(Random& random) { return static_cast<std::uint32_t>(random.below(32)); }

typedef std::uint32_t (*FloatOne)(std::uint32_t, std::uint32_t);
typedef std::uint32_t (*FloatTwo)(std::uint32_t, std::uint32_t, std::uint32_t);
typedef std::uint32_t (*FloatThree)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

template <std::size_t N>
void runFloatOneClass(std::uint64_t seed, const FloatOne (&emitters)[N]) {
  runClass(seed, [&](Random& random, std::size_t, Case&) {
    return emitters[random.below(N)](fpr(random), fpr(random)) | rc(random);
  });
}

TEST(ExecutedPPCOracle, RandomFloatMovesAndSign) {
  static const FloatOne emitters[] = {&ppcFmr, &ppcFabs, &ppcFnabs, &ppcFneg};
  runFloatOneClass(0x5EED0050, emitters);
}

TEST(ExecutedPPCOracle, RandomFloatRoundAndConvert) {
  static const FloatOne emitters[] = {&ppcFrsp, &ppcFctiw, &ppcFctiwz, &ppcFctid, &ppcFctidz,
                                      &ppcFcfid, &ppcFrin,  &ppcFriz,   &ppcFrip,  &ppcFrim};
  runFloatOneClass(0x5EED0051, emitters);
}

TEST(ExecutedPPCOracle, RandomFloatSquareRootAndEstimates) {
  static const FloatOne emitters[] = {&ppcFsqrt, &ppcFsqrts, &ppcFre, &ppcFres, &ppcFrsqrte, &ppcFrsqrtes};
  runFloatOneClass(0x5EED0052, emitters);
}

TEST(ExecutedPPCOracle, RandomFloatAddSubtractDivide) {
  static const FloatTwo emitters[] = {&ppcFadd, &ppcFadds, &ppcFsub, &ppcFsubs, &ppcFdiv, &ppcFdivs};
  runClass(0x5EED0053, [](Random& random, std::size_t, Case&) {
    return emitters[random.below(6)](fpr(random), fpr(random), fpr(random)) | rc(random);
  });
}

TEST(ExecutedPPCOracle, RandomFloatMultiply) {
  runClass(0x5EED0054, [](Random& random, std::size_t, Case&) {
    return (random.coin() ? ppcFmul : ppcFmuls)(fpr(random), fpr(random), fpr(random)) | rc(random);
  });
}

TEST(ExecutedPPCOracle, RandomFloatMultiplyAddAndSelect) {
  static const FloatThree emitters[] = {&ppcFmadd,  &ppcFmadds,  &ppcFmsub,  &ppcFmsubs, &ppcFnmadd,
                                        &ppcFnmadds, &ppcFnmsub, &ppcFnmsubs, &ppcFsel};
  runClass(0x5EED0055, [](Random& random, std::size_t, Case&) {
    return emitters[random.below(9)](fpr(random), fpr(random), fpr(random), fpr(random)) | rc(random);
  });
}

TEST(ExecutedPPCOracle, RandomFloatCompares) {
  runClass(0x5EED0056, [](Random& random, std::size_t, Case&) {
    const std::uint32_t bf = static_cast<std::uint32_t>(random.below(8));
    return (random.coin() ? ppcFcmpu : ppcFcmpo)(bf, fpr(random), fpr(random));
  });
}

TEST(ExecutedPPCOracle, RandomFpscrMoves) {
  runClass(0x5EED0057, [](Random& random, std::size_t, Case& c) {
    // mtfsf's source with the enables off, as translated code keeps them.
    const std::uint32_t frb = fpr(random);
    std::uint64_t bits;
    std::memcpy(&bits, &c.entry.state.uc_mcontext.fp_regs[frb], sizeof bits);
    bits &= ~std::uint64_t{0xF8};
    std::memcpy(&c.entry.state.uc_mcontext.fp_regs[frb], &bits, sizeof bits);
    switch (random.below(6)) {
      case 0:
        return ppcMffs(fpr(random)) | rc(random);
      case 1:
        return ppcMtfsf(fxm(random), frb) | rc(random);
      case 2: {
        // U with the enables off: none in field 6, XE clear in field 7.
        const std::uint32_t bf = static_cast<std::uint32_t>(random.below(8));
        const std::uint32_t u = static_cast<std::uint32_t>(random.below(16)) & (bf == 6 ? 0 : bf == 7 ? 7 : 15);
        return ppcMtfsfi(bf, u) | rc(random);
      }
      case 3:
        return ppcMtfsb0(static_cast<std::uint32_t>(random.below(32))) | rc(random);
      case 4: {
        // Any bit but the enables and NI: qemu-ppc64's mtfsb1 leaves NI clear, where the
        // interpreter's write of all eight fields sets it as the processor does.
        std::uint32_t bt = static_cast<std::uint32_t>(random.below(32));
        while (bt >= 24 && bt <= 29) bt = static_cast<std::uint32_t>(random.below(32));
        return ppcMtfsb1(bt) | rc(random);
      }
      default:
        return ppcMcrfs(static_cast<std::uint32_t>(random.below(8)), static_cast<std::uint32_t>(random.below(8)));
    }
  });
}

// The floating-point edge cases, each over a random image with its registers and FPSCR set;
// the expectations are the native run's.
TEST(ExecutedPPCOracle, DirectedFloatingPointCases) {
  Random random(0x5EED0058);
  std::vector<Case> cases;
  typedef std::vector<std::pair<unsigned, std::uint64_t>> Settings;  // FPR (32 the FPSCR), pattern
  constexpr unsigned FPSCR = 32, CR = 38;
  auto add = [&](std::uint32_t word, const Settings& settings) {
    cases.emplace_back();
    Case& c = cases.back();
    random.fill(c.entry);
    c.entry.state.setNip(CODE_ADDRESS + 4 * cases.size());
    c.word = word;
    c.entry.state.uc_mcontext.gp_regs[CR] = 0x12345678;
    for (const auto& setting : settings) {
      std::memcpy(&c.entry.state.uc_mcontext.fp_regs[setting.first], &setting.second, sizeof setting.second);
    }
  };
  constexpr std::uint64_t ONE = 0x3FF0000000000000ull, THREE_POINT_SEVEN = 0x400D99999999999Aull,
                          ZERO = 0, QNAN = 0x7FF8000000000000ull, SNAN = 0x7FF4000000000000ull,
                          TENTH = 0x3FB999999999999Aull;
  for (std::uint32_t record : {0u, 1u}) {
    for (std::uint64_t rn : {0ull, 1ull, 2ull, 3ull}) {
      // fadd with FRT = FRA; fadds rounding to single (XX and FI); fdiv by zero.
      add(ppcFadd(1, 1, 2) | record, {{1, ONE}, {2, TENTH}, {FPSCR, rn}});
      add(ppcFadds(3, 1, 2) | record, {{1, ONE}, {2, TENTH}, {FPSCR, rn}});
      add(ppcFdiv(3, 1, 2) | record, {{1, ONE}, {2, ZERO}, {FPSCR, rn}});
      add(ppcFdiv(3, 1, 2) | record, {{1, ZERO}, {2, ZERO}, {FPSCR, rn}});
      // fctiwz of 3.7 and fctiw of a quiet and a signalling NaN.
      add(ppcFctiwz(3, 1) | record, {{1, THREE_POINT_SEVEN}, {FPSCR, rn}});
      add(ppcFctiw(3, 1) | record, {{1, THREE_POINT_SEVEN}, {FPSCR, rn}});
      add(ppcFctiw(3, 1) | record, {{1, QNAN}, {FPSCR, rn}});
      add(ppcFctiw(3, 1) | record, {{1, SNAN}, {FPSCR, rn}});
    }
    // mtfsf with FLM 0x01, 0x80 and 0xFF, FEX and VX set in FRB.
    for (std::uint32_t flm : {0x01u, 0x80u, 0xFFu}) {
      add(ppcMtfsf(flm, 1) | record, {{1, 0x6000F003ull}, {FPSCR, 0x82000001ull}});
      add(ppcMtfsf(flm, 1) | record, {{1, 0xFFFFFF07ull}, {FPSCR, 0}});
    }
    add(ppcMtfsfi(7, 1) | record, {{FPSCR, 0}});
    add(ppcMtfsb1(31) | record, {{FPSCR, 0}});
    add(ppcMtfsb1(3) | record, {{FPSCR, 0}});
    add(ppcMtfsb0(0) | record, {{FPSCR, 0x92000000ull}});
    add(ppcMffs(4) | record, {{FPSCR, 0xA2000000ull}});
  }
  // The compares with NaNs: unordered, VXSNAN, and for fcmpo VXVC.
  for (std::uint64_t nan : {QNAN, SNAN}) {
    add(ppcFcmpu(5, 1, 2), {{1, nan}, {2, ONE}});
    add(ppcFcmpo(5, 1, 2), {{1, nan}, {2, ONE}});
    add(ppcFcmpo(0, 2, 1), {{1, nan}, {2, ONE}});
  }
  add(ppcFcmpu(7, 1, 2), {{1, ONE}, {2, ONE}});
  // mcrfs of every field, the exception bits all set.
  for (std::uint32_t bfa = 0; bfa < 8; ++bfa) add(ppcMcrfs(2, bfa), {{FPSCR, 0xFFFFF703ull}});
  expectAgreement(cases, 0x5EED0058);
}

}  // namespace
