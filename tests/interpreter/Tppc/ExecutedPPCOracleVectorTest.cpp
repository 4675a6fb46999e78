/*
 * Turns encoder functions into generators of random instruction words and hands them to
 * ppcoracle::runClass with a fixed seed per test. The helpers one, two, three and compare wrap an
 * encoder by its operand count; the generator draws register numbers from the Random it is given
 * at call time. The local runClass then picks one generator for a word. The load and store test
 * calls the harness directly, because it must also set a general register in the Case so that the
 * address lands in that case's pages.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedPPCOracle.h"
#include "ExecutedPPCOracleClass.h"
#include "utilities/Tppc/PowerPCEncoders.h"

// The vector instructions against native execution, a class per family: random words over
// random images whose vector registers hold lane boundary values and whose VSCR has NJ and
// SAT either way. VRs, the VSCR quadword, CR (CR6 of the record compares) and the memory
// window are compared whole.

namespace {

using ppcoracle::Case;
using ppcoracle::Random;

// In One, Two and Three the first argument is the target register, the rest are sources.
typedef std::uint32_t (*One)(std::uint32_t, std::uint32_t);
typedef std::uint32_t (*Two)(std::uint32_t, std::uint32_t, std::uint32_t);
typedef std::uint32_t (*Three)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
// A generator, not a fixed word: calling it again draws new operands.
typedef std::function<std::uint32_t(Random&)> Word;

// A vector register; now and then one of the sources is the target.
unsigned vr(Random& random) { return static_cast<unsigned>(random.below(32)); }

// The emitter is captured by value, so the generator stays usable after this function returns.
Word one(One emitter) {
  return [emitter](Random& random) { return emitter(vr(random), vr(random)); };
}

// On a 0 from below(4) the second source repeats the first, and on another the target repeats it
// too. Such words show whether a target lane is written before a source lane sharing its register
// has been read.
Word two(Two emitter) {
  return [emitter](Random& random) {
    const unsigned a = vr(random), b = random.below(4) == 0 ? a : vr(random);
    return emitter(random.below(4) == 0 ? a : vr(random), a, b);
  };
}

// Here just the first source is deliberately reused as the target; the other two meet it by
// chance.
Word three(Three emitter) {
  return [emitter](Random& random) {
    const unsigned a = vr(random);
    return emitter(random.below(4) == 0 ? a : vr(random), a, vr(random), vr(random));
  };
}

// A compare in its plain or record form.
Word compare(Two plain, Two record) {
  // Equal sources make all lanes of an integer equality compare true, which independent registers
  // would rarely do, so CR6 also gets its all-true value. A floating-point NaN lane stays unequal
  // even to itself.
  return [plain, record](Random& random) {
    const unsigned a = vr(random), b = random.below(4) == 0 ? a : vr(random);
    return (random.coin() ? record : plain)(vr(random), a, b);
  };
}

// A class over the window's chunks: each word from a member picked at random.
void runClass(std::uint64_t seed, const std::vector<Word>& members) {
  // The vector is captured by reference and is a temporary of the calling test, so the callback
  // must not be used after the harness returns. The list must not be empty, as the index comes
  // from below(size).
  ppcoracle::runClass(seed, ppcoracle::IN_CHUNKS, [&members](Random& random, Case&, std::size_t) {
    return members[random.below(members.size())](random);
  });
}

// Modulo packs drop the high half without touching SAT: vpkuhum turns 0x1234 into 0x34.
TEST(ExecutedPPCOracleVector, RandomUnpacksMergesAndModuloPacks) {
  runClass(0x5EED0201, {one(&ppcVupkhsb), one(&ppcVupklsb), one(&ppcVupkhsh), one(&ppcVupklsh), one(&ppcVupkhpx),
                        one(&ppcVupklpx), two(&ppcVmrghb), two(&ppcVmrghh), two(&ppcVmrghw), two(&ppcVmrglb),
                        two(&ppcVmrglh), two(&ppcVmrglw), two(&ppcVpkuhum), two(&ppcVpkuwum), two(&ppcVpkpx)});
}

// These clamp and set SAT when they do: vpkuhus turns 0x0123 into 0xFF, and vpkshus turns a
// negative halfword into 0.
TEST(ExecutedPPCOracleVector, RandomSaturatingPacks) {
  runClass(0x5EED0202, {two(&ppcVpkuhus), two(&ppcVpkuwus), two(&ppcVpkshus), two(&ppcVpkswus), two(&ppcVpkshss),
                        two(&ppcVpkswss)});
}

TEST(ExecutedPPCOracleVector, RandomWholeRegisterShiftsPermuteAndSelect) {
  runClass(0x5EED0203, {two(&ppcVsl), two(&ppcVsr), two(&ppcVslo), two(&ppcVsro), three(&ppcVperm), three(&ppcVsel),
                        [](Random& random) {
                          // vsldoi has an immediate fourth operand, so it fits none of the
                          // helpers; below(16) keeps the byte count within its four-bit field.
                          return ppcVsldoi(vr(random), vr(random), vr(random),
                                           static_cast<std::uint32_t>(random.below(16)));
                        }});
}

TEST(ExecutedPPCOracleVector, RandomSplats) {
  // The index bounds are the element counts: 16 bytes, 8 halfwords, 4 words. The immediates span
  // -16 to 15; the cast to signed comes before the subtraction so that it can go negative. A draw
  // of 3 gives -13, and vspltisb fills the bytes with 0xF3.
  runClass(0x5EED0204, {
      [](Random& r) { return ppcVspltb(vr(r), vr(r), static_cast<std::uint32_t>(r.below(16))); },
      [](Random& r) { return ppcVsplth(vr(r), vr(r), static_cast<std::uint32_t>(r.below(8))); },
      [](Random& r) { return ppcVspltw(vr(r), vr(r), static_cast<std::uint32_t>(r.below(4))); },
      [](Random& r) { return ppcVspltisb(vr(r), static_cast<std::int32_t>(r.below(32)) - 16); },
      [](Random& r) { return ppcVspltish(vr(r), static_cast<std::int32_t>(r.below(32)) - 16); },
      [](Random& r) { return ppcVspltisw(vr(r), static_cast<std::int32_t>(r.below(32)) - 16); },
  });
}

// lvsl and lvsr over any address (memory is not touched).
TEST(ExecutedPPCOracleVector, RandomShiftTables) {
  // RA 0 counts as zero, not as r0. The result depends on the low four address bits alone: for 3,
  // lvsl gives bytes 03 to 12 and lvsr 0D to 1C.
  runClass(0x5EED0205, {[](Random& r) {
    const unsigned ra = r.below(4) == 0 ? 0 : r.gpr();
    return (r.coin() ? &ppcLvsl : &ppcLvsr)(vr(r), ra, r.gpr());
  }});
}

// The ten loads and stores, each case over its own pair of pages (the second writable,
// read-only or unmapped): any address in the pair, RA 0 now and then.
TEST(ExecutedPPCOracleVector, RandomLoadsAndStores) {
  // Static storage lets the lambda below use the table without capturing it.
  static const Two members[] = {&ppcLvx,  &ppcLvxl,  &ppcLvebx,  &ppcLvehx,  &ppcLvewx,
                                &ppcStvx, &ppcStvxl, &ppcStvebx, &ppcStvehx, &ppcStvewx};
  ppcoracle::runClass(0x5EED0206, ppcoracle::IN_PAIRS, [](Random& random, Case& c, std::size_t i) {
    auto& gpr = c.entry.state.uc_mcontext.gp_regs;
    const std::uint64_t pair = ppcoracle::pairAddress(i);
    // Half the targets lie within 24 bytes of the page boundary, from offset 4072 to 4119. Vector
    // accesses drop the low address bits of their size, so lvx at offset 4095 reads from 4080 and
    // stays in the first page.
    const std::uint64_t target = random.coin() ? pair + 4096 - 24 + random.below(48) : pair + random.below(8192);
    const unsigned ra = random.below(8) == 0 ? 0 : random.gpr();
    // RB must differ from RA, since the assignment below would otherwise change RA as well and
    // miss the target.
    unsigned rb = random.gpr();
    while (rb == ra) rb = random.gpr();
    // Solves RA + RB = target modulo 2^64: if RA holds target + 16, RB becomes 0xFFFFFFFFFFFFFFF0.
    gpr[rb] = target - (ra == 0 ? 0 : gpr[ra]);
    return members[random.below(sizeof members / sizeof members[0])](vr(random), ra, rb);
  });
}

TEST(ExecutedPPCOracleVector, RandomLogical) {
  runClass(0x5EED0211, {two(&ppcVand), two(&ppcVandc), two(&ppcVor), two(&ppcVnor), two(&ppcVxor)});
}

// vaddcuw yields the carry out as 0 or 1, while vsubcuw yields 1 when there is no borrow, so 5 - 5
// gives 1 and 0 - 1 gives 0.
TEST(ExecutedPPCOracleVector, RandomModuloAndCarryingAddsAndSubtracts) {
  runClass(0x5EED0212, {two(&ppcVaddubm), two(&ppcVadduhm), two(&ppcVadduwm), two(&ppcVsububm), two(&ppcVsubuhm),
                        two(&ppcVsubuwm), two(&ppcVaddcuw), two(&ppcVsubcuw)});
}

// An average is (a + b + 1) >> 1 with the carry kept: 0xFF and 0xFE give 0xFF.
TEST(ExecutedPPCOracleVector, RandomMinimumMaximumAndAverage) {
  runClass(0x5EED0213, {two(&ppcVminub), two(&ppcVminuh), two(&ppcVminuw), two(&ppcVminsb), two(&ppcVminsh),
                        two(&ppcVminsw), two(&ppcVmaxub), two(&ppcVmaxuh), two(&ppcVmaxuw), two(&ppcVmaxsb),
                        two(&ppcVmaxsh), two(&ppcVmaxsw), two(&ppcVavgub), two(&ppcVavguh), two(&ppcVavguw),
                        two(&ppcVavgsb), two(&ppcVavgsh), two(&ppcVavgsw)});
}

// The count is taken modulo the element width, so vslb by 9 shifts by 1.
TEST(ExecutedPPCOracleVector, RandomElementShiftsAndRotates) {
  runClass(0x5EED0214, {two(&ppcVslb), two(&ppcVslh), two(&ppcVslw), two(&ppcVsrb), two(&ppcVsrh), two(&ppcVsrw),
                        two(&ppcVsrab), two(&ppcVsrah), two(&ppcVsraw), two(&ppcVrlb), two(&ppcVrlh), two(&ppcVrlw)});
}

TEST(ExecutedPPCOracleVector, RandomEvenAndOddMultiplies) {
  runClass(0x5EED0215, {two(&ppcVmuleub), two(&ppcVmulesb), two(&ppcVmuleuh), two(&ppcVmulesh), two(&ppcVmuloub),
                        two(&ppcVmulosb), two(&ppcVmulouh), two(&ppcVmulosh)});
}

// NJ matters here, as it makes denormals count as zero. The multiply-adds round once, after the
// addition.
TEST(ExecutedPPCOracleVector, RandomFloatingPoint) {
  runClass(0x5EED0216, {two(&ppcVaddfp), two(&ppcVsubfp), two(&ppcVmaxfp), two(&ppcVminfp), one(&ppcVrefp),
                        one(&ppcVrsqrtefp), one(&ppcVexptefp), one(&ppcVlogefp), one(&ppcVrfin), one(&ppcVrfiz),
                        one(&ppcVrfip), one(&ppcVrfim), three(&ppcVmaddfp), three(&ppcVnmsubfp)});
}

// The names ending in s saturate and can set SAT: vmhaddshs of 0x8000, 0x8000 and 0 reaches 32768
// and clamps to 32767.
TEST(ExecutedPPCOracleVector, RandomMultiplySumsAndMultiplyAdds) {
  runClass(0x5EED0217, {three(&ppcVmsumubm), three(&ppcVmsummbm), three(&ppcVmsumuhm), three(&ppcVmsumshm),
                        three(&ppcVmladduhm), three(&ppcVmsumuhs), three(&ppcVmsumshs), three(&ppcVmhaddshs),
                        three(&ppcVmhraddshs)});
}

TEST(ExecutedPPCOracleVector, RandomSaturatingAddsSubtractsAndSums) {
  runClass(0x5EED0218, {two(&ppcVaddubs), two(&ppcVadduhs), two(&ppcVadduws), two(&ppcVaddsbs), two(&ppcVaddshs),
                        two(&ppcVaddsws), two(&ppcVsububs), two(&ppcVsubuhs), two(&ppcVsubuws), two(&ppcVsubsbs),
                        two(&ppcVsubshs), two(&ppcVsubsws), two(&ppcVsum4ubs), two(&ppcVsum4sbs), two(&ppcVsum4shs),
                        two(&ppcVsum2sws), two(&ppcVsumsws)});
}

// vcmpbfp is the odd one: a lane gets two bits, for above b and below -b, instead of all ones or
// zeros.
TEST(ExecutedPPCOracleVector, RandomCompares) {
  runClass(0x5EED0219, {compare(&ppcVcmpequb, &ppcVcmpequbDot), compare(&ppcVcmpequh, &ppcVcmpequhDot),
                        compare(&ppcVcmpequw, &ppcVcmpequwDot), compare(&ppcVcmpgtub, &ppcVcmpgtubDot),
                        compare(&ppcVcmpgtuh, &ppcVcmpgtuhDot), compare(&ppcVcmpgtuw, &ppcVcmpgtuwDot),
                        compare(&ppcVcmpgtsb, &ppcVcmpgtsbDot), compare(&ppcVcmpgtsh, &ppcVcmpgtshDot),
                        compare(&ppcVcmpgtsw, &ppcVcmpgtswDot), compare(&ppcVcmpeqfp, &ppcVcmpeqfpDot),
                        compare(&ppcVcmpgefp, &ppcVcmpgefpDot), compare(&ppcVcmpgtfp, &ppcVcmpgtfpDot),
                        compare(&ppcVcmpbfp, &ppcVcmpbfpDot)});
}

// mfvscr (mtvscr keeps the whole quadword in the image where the processor keeps VSCR
// alone: a table row on images).
TEST(ExecutedPPCOracleVector, RandomVscrReads) {
  // The target gets VSCR in its last word and zeros in the other three.
  runClass(0x5EED021A, {[](Random& r) { return ppcMfvscr(vr(r)); }});
}

}  // namespace
