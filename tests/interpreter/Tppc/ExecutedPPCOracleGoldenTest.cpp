#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedPPCOracle.h"
#include "ExecutedPPCOracleClass.h"
#include "PPCOperationNames.h"
#include "utilities/Tppc/PPCInstructionDecoder.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"
#include "utilities/Tppc/PowerPCInstructions.h"

// Every word the back end emits, as its golden sequences hold them, reaches an operation of
// the target interpreter's own and runs in the executed oracle: the register-only words (and
// mtvscr, its source a VSCR value) over the window's chunks, and the loads and stores (the
// vector ones too) over several images each, in a pair of pages a case, their address
// registers aimed at the pair. Left out: the system call (tested on its own), the time base
// (which no two runs read alike), the cache-block instructions and the reservation, string and
// multiple-word transfers, each with classes or images of their own (a reservation stops the
// interpreter by design).

extern "C" const std::uint64_t goldenTableStart[], goldenTableEnd[];

namespace {

using ppcoracle::Case;
using ppcoracle::Random;

// The images each load or store runs over.
constexpr std::size_t MEMORY_IMAGES = 4;

bool leftOut(const std::string& name) {
  static const std::set<std::string> own = {"Sc", "Mftb", "Dcbz", "Dcbt", "Dcbtst", "Dcbst", "Dcbf", "Icbi"};
  return own.count(name) != 0;
}

// The bytes a load or store moves, 0 for the transfers left out and for every other word.
unsigned accessWidth(const std::string& name) {
  static const std::map<std::string, unsigned> widths = [] {
    std::map<std::string, unsigned> table = {{"Lvebx", 1},  {"Stvebx", 1}, {"Lvehx", 2}, {"Stvehx", 2},
                                             {"Lvewx", 4},  {"Stvewx", 4}, {"Lvxl", 16}, {"Stvxl", 16}};
#define PPC_ACCESS_WIDTH(Name, row) \
  if (row.kind == PowerPCAccessKind::Load || row.kind == PowerPCAccessKind::Store) table[#Name] = row.width;
    PPC_DECODER_MEMORY_INSTRUCTIONS(PPC_ACCESS_WIDTH)
    PPC_DECODER_UNHANDLED_ACCESSES(PPC_ACCESS_WIDTH)
#undef PPC_ACCESS_WIDTH
    return table;
  }();
  const auto found = widths.find(name);
  return found == widths.end() ? 0 : found->second;
}

// The word's address registers set so that it addresses `target`: RB (or RA and RB alike,
// half each) in the X form; RA less the displacement in the D and DS forms, whose RA 0
// addresses the displacement alone (a low page no one holds).
void aimAt(Case& c, std::uint64_t target) {
  auto& gpr = c.entry.state.uc_mcontext.gp_regs;
  const std::uint32_t word = c.word;
  const unsigned ra = raOf(word), rb = rbOf(word);
  switch (opcodeOf(word)) {
    case 31:
      if (ra != 0 && ra == rb) {
        gpr[ra] = (target & ~std::uint64_t{1}) / 2;
      } else {
        gpr[rb] = target - (ra == 0 ? 0 : gpr[ra]);
      }
      break;
    case 58:
    case 62:
      if (ra != 0) gpr[ra] = target - static_cast<std::uint64_t>(dsOf(word));
      break;
    default:
      if (ra != 0) gpr[ra] = target - static_cast<std::uint64_t>(dOf(word));
  }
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
  std::vector<Case> cases, accesses;
  std::set<std::string> seen;
  unsigned total = 0;
  for (const std::uint64_t* entry = goldenTableStart; entry < goldenTableEnd; entry += 2) {
    const auto* begin = reinterpret_cast<const std::uint32_t*>(entry[0]);
    const auto* end = reinterpret_cast<const std::uint32_t*>(entry[1]);
    for (const std::uint32_t* at = begin; at < end; ++at) {
      ++total;
      const std::string name = ppctest::operationOf(*at);
      ASSERT_FALSE(name.empty()) << std::hex << "no instruction: 0x" << *at;
      const bool memory = ppctest::memoryOperations().count(name) != 0 || accessWidth(name) != 0;
      if (leftOut(name) || (memory && accessWidth(name) == 0)) continue;
      EXPECT_EQ(ppctest::forwardedOperations().count(name), 0u) << name << " forwarded to decodeUnimplemented";
      seen.insert(name);
      for (std::size_t image = 0; image < (memory ? MEMORY_IMAGES : 1); ++image) {
        std::vector<Case>& batch = memory ? accesses : cases;
        batch.emplace_back();
        Case& c = batch.back();
        random.fill(c.entry);
        c.word = withFreeRegisters(*at, name);
        if (name == "B" || name == "Bc") c.aim = ppcoracle::Aim::Displacement;
        if (name == "Bclr") c.aim = ppcoracle::Aim::ThroughLr;
        if (name == "Bcctr") c.aim = ppcoracle::Aim::ThroughCtr;
        ppcoracle::asVscrSource(random, c);
        if (memory) {
          c.second = ppcoracle::randomSecondPage(random);
          aimAt(c, ppcoracle::pairTarget(random, batch.size() - 1, accessWidth(name)));
        }
      }
    }
  }
  // The golden files are all there: words of each family this interpreter runs.
  for (const char* name : {"Addi", "Rlwinm", "Rlwimi", "Rldicl", "Slw", "Add", "Subfc", "Adde", "Divw", "Cmp", "Bc",
                           "Bclr", "Bcctr", "Fmr", "Fmul", "Mtspr", "Sync", "Ld", "Stdu", "Lwbrx", "Lfd", "Stfd", "Lvx",
                           "Stvx"}) {
    EXPECT_EQ(seen.count(name), 1u) << name;
  }
  ASSERT_GT(total, cases.size());
  for (std::vector<Case>* batch : {&cases, &accesses}) {
    for (std::size_t i = 0; i < batch->size(); ++i) (*batch)[i].entry.state.setNip(ppcoracle::CODE_ADDRESS + 4 * i);
  }
  ppcoracle::expectAgreement(ppcoracle::compare(cases, 0x5EED0060), cases.size());
  ppcoracle::expectAgreement(ppcoracle::compareInPairs(accesses, 0x5EED0061), accesses.size());
}

}  // namespace
