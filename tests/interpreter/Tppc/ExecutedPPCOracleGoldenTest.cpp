#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedPPCOracle.h"
#include "PPCOperationNames.h"

// Every word the back end emits, as its golden sequences hold them, that is a register-only
// instruction of the target interpreter reaches an operation of its own and runs in the
// executed oracle. The loads and stores (the vector ones too), the system call (tested on its
// own), the time base (which no two runs read alike) and mtvscr (whose whole quadword the
// image keeps, where the processor keeps VSCR alone) are left out.

extern "C" const std::uint64_t goldenTableStart[], goldenTableEnd[];

namespace {

using ppcoracle::Case;
using ppcoracle::Random;

bool leftOut(const std::string& name) {
  static const std::set<std::string> own = {"Sc",     "Mftb",   "Dcbz",   "Dcbt",   "Dcbtst", "Dcbst",
                                            "Dcbf",   "Icbi",   "Lvxl",   "Lvebx",  "Lvehx",  "Lvewx",
                                            "Stvxl",  "Stvebx", "Stvehx", "Stvewx", "Mtvscr"};
  return ppctest::memoryOperations().count(name) != 0 || own.count(name) != 0;
}

// The bit positions of the word's general-register fields.
std::vector<unsigned> registerFields(std::uint32_t word, const std::string& name) {
  switch (word >> 26) {
    case 4: case 16: case 17: case 18: case 19: case 59: case 63:
      return {};
    case 10: case 11:  // cmpli, cmpi: BF and L, then RA
      return {16};
    case 20: case 21:
      return {21, 16};
    case 23:
      return {21, 16, 11};
    case 30:
      return name == "Rldcl" || name == "Rldcr" ? std::vector<unsigned>{21, 16, 11} : std::vector<unsigned>{21, 16};
    case 31:
      if (name == "Mfspr" || name == "Mtspr" || name == "Mfcr" || name == "Mtcrf") return {21};
      if (name == "Cmp" || name == "Cmpl") return {16, 11};
      if (name == "Srawi" || name == "Sradi") return {21, 16};
      if (name == "Sync" || name == "Mcrxr") return {};
      return {21, 16, 11};
    default:  // the D form: RT or RS, then RA
      return {21, 16};
  }
}

// The word with r1, r2 and r13, which the oracle keeps for its glue, renamed to registers the
// word does not name (one new register for each old one, so that the operands alias as
// before).
std::uint32_t withFreeRegisters(std::uint32_t word, const std::string& name) {
  const std::vector<unsigned> fields = registerFields(word, name);
  std::set<unsigned> named;
  for (unsigned shift : fields) named.insert((word >> shift) & 31);
  unsigned renamed[32];
  for (unsigned n = 0; n < 32; ++n) renamed[n] = n;
  unsigned next = 31;
  for (unsigned kept : {1u, 2u, 13u}) {
    if (named.count(kept) == 0) continue;
    while (named.count(next) != 0) --next;
    renamed[kept] = next--;
  }
  for (unsigned shift : fields) {
    word = (word & ~(31u << shift)) | renamed[(word >> shift) & 31] << shift;
  }
  return word;
}

TEST(ExecutedPPCOracle, GoldenSequenceWordsReachTheirOperationAndAgree) {
  Random random(0x5EED0060);
  std::vector<Case> cases;
  std::set<std::string> seen;
  unsigned total = 0;
  for (const std::uint64_t* entry = goldenTableStart; entry < goldenTableEnd; entry += 2) {
    const auto* begin = reinterpret_cast<const std::uint32_t*>(entry[0]);
    const auto* end = reinterpret_cast<const std::uint32_t*>(entry[1]);
    for (const std::uint32_t* at = begin; at < end; ++at) {
      ++total;
      const std::string name = ppctest::operationOf(*at);
      ASSERT_FALSE(name.empty()) << std::hex << "no instruction: 0x" << *at;
      if (leftOut(name)) continue;
      EXPECT_EQ(ppctest::forwardedOperations().count(name), 0u) << name << " forwarded to decodeUnimplemented";
      seen.insert(name);
      cases.emplace_back();
      Case& c = cases.back();
      random.fill(c.entry);
      c.word = withFreeRegisters(*at, name);
      if (name == "B" || name == "Bc") c.aim = ppcoracle::Aim::Displacement;
      if (name == "Bclr") c.aim = ppcoracle::Aim::ThroughLr;
      if (name == "Bcctr") c.aim = ppcoracle::Aim::ThroughCtr;
    }
  }
  // The golden files are all there: words of each family this interpreter runs.
  for (const char* name : {"Addi", "Rlwinm", "Rlwimi", "Rldicl", "Slw", "Add", "Subfc", "Adde", "Divw", "Cmp",
                           "Bc", "Bclr", "Bcctr", "Fmr", "Fmul", "Mtspr", "Sync"}) {
    EXPECT_EQ(seen.count(name), 1u) << name;
  }
  ASSERT_GT(total, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i].entry.state.setNip(0x10000000 + 4 * i);
  const std::vector<std::string> mismatches = ppcoracle::compare(cases, 0x5EED0060);
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << cases.size() << " differ; the first:\n"
                                  << (mismatches.empty() ? std::string() : mismatches.front());
}

}  // namespace
