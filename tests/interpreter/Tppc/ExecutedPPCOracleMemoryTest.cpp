#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedPPCOracle.h"
#include "ExecutedPPCOracleClass.h"
#include "utilities/Tppc/PowerPCEncoders.h"

// The loads and stores through the general and floating-point registers against native
// execution, each case over its own pair of pages: addresses aligned and not, at the last
// bytes of the first page so that accesses cross, and below the pair's reach when RA is 0;
// the second page writable, read-only or unmapped.

namespace {

using ppcoracle::Case;
using ppcoracle::IN_PAIRS;
using ppcoracle::pairTarget;
using ppcoracle::Random;
using ppcoracle::SecondPage;

typedef std::uint32_t (*DForm)(std::uint32_t, std::int32_t, std::uint32_t);
typedef std::uint32_t (*XForm)(std::uint32_t, std::uint32_t, std::uint32_t);

enum class Form { D, DS, X };
enum class Register { Gpr, Fpr };

// A member: its encoder, address form, whether it updates RA, whether it stores, its
// access size and the register file it moves.
struct Member {
  DForm d;
  XForm x;
  Form form;
  bool update;
  bool store;
  unsigned size;
  Register data;
};

std::int32_t displacement(Random& random, Form form) {
  static const std::int32_t edges[] = {0, 4, -4, 0x7FFC, -0x8000, 8};
  std::int32_t d = random.coin() ? edges[random.below(6)] : static_cast<std::int16_t>(random.below(0x10000));
  return form == Form::DS ? d & ~3 : d;
}

// Sets the registers of a word of `member` so that its address is `target`; gives the word.
// RA is 0 now and then for the forms without update (the address is then D or RB alone).
std::uint32_t aim(Random& random, Case& c, const Member& member, unsigned rt, std::uint64_t target) {
  auto& gpr = c.entry.state.uc_mcontext.gp_regs;
  unsigned ra = !member.update && random.below(8) == 0 ? 0 : random.gpr();
  // The update forms are invalid with RA 0, and the loads with RA = RT.
  while (member.update && (ra == 0 || (member.data == Register::Gpr && !member.store && ra == rt))) {
    ra = random.gpr();
  }
  if (member.form == Form::X) {
    unsigned rb = random.gpr();
    while (rb == ra) rb = random.gpr();
    gpr[rb] = target - (ra == 0 ? 0 : gpr[ra]);
    return member.x(rt, ra, rb);
  }
  std::int32_t d = displacement(random, member.form);
  if (ra == 0 && d < 0) d = -d & (member.form == Form::DS ? 0x7FFC : 0x7FFF);  // low and unmapped, not past 4 GiB
  if (ra != 0) gpr[ra] = target - static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
  return member.d(rt, d, ra);
}

void runPairedClass(std::uint64_t seed, const std::vector<Member>& members) {
  ppcoracle::runClass(seed, IN_PAIRS, [&members](Random& random, Case& c, std::size_t i) {
    const Member& member = members[random.below(members.size())];
    const unsigned rt = member.data == Register::Fpr ? static_cast<unsigned>(random.below(32)) : random.gpr();
    return aim(random, c, member, rt, pairTarget(random, i, member.size));
  });
}

constexpr bool LOAD = false, STORE = true, PLAIN = false, UPDATE = true;

Member d(DForm encoder, bool update, bool store, unsigned size, Register data = Register::Gpr) {
  return Member{encoder, nullptr, Form::D, update, store, size, data};
}
Member ds(DForm encoder, bool update, bool store, unsigned size) {
  return Member{encoder, nullptr, Form::DS, update, store, size, Register::Gpr};
}
Member x(XForm encoder, bool update, bool store, unsigned size, Register data = Register::Gpr) {
  return Member{nullptr, encoder, Form::X, update, store, size, data};
}

TEST(ExecutedPPCOracleMemory, RandomIntegerLoads) {
  runPairedClass(0x5EED0101, {
      d(&ppcLbz, PLAIN, LOAD, 1), d(&ppcLbzu, UPDATE, LOAD, 1), x(&ppcLbzx, PLAIN, LOAD, 1),
      x(&ppcLbzux, UPDATE, LOAD, 1), d(&ppcLhz, PLAIN, LOAD, 2), d(&ppcLhzu, UPDATE, LOAD, 2),
      x(&ppcLhzx, PLAIN, LOAD, 2), x(&ppcLhzux, UPDATE, LOAD, 2), d(&ppcLha, PLAIN, LOAD, 2),
      d(&ppcLhau, UPDATE, LOAD, 2), x(&ppcLhax, PLAIN, LOAD, 2), x(&ppcLhaux, UPDATE, LOAD, 2),
      d(&ppcLwz, PLAIN, LOAD, 4), d(&ppcLwzu, UPDATE, LOAD, 4), x(&ppcLwzx, PLAIN, LOAD, 4),
      x(&ppcLwzux, UPDATE, LOAD, 4), ds(&ppcLwa, PLAIN, LOAD, 4), x(&ppcLwax, PLAIN, LOAD, 4),
      x(&ppcLwaux, UPDATE, LOAD, 4), ds(&ppcLd, PLAIN, LOAD, 8), ds(&ppcLdu, UPDATE, LOAD, 8),
      x(&ppcLdx, PLAIN, LOAD, 8), x(&ppcLdux, UPDATE, LOAD, 8),
  });
}

TEST(ExecutedPPCOracleMemory, RandomIntegerStores) {
  runPairedClass(0x5EED0102, {
      d(&ppcStb, PLAIN, STORE, 1), d(&ppcStbu, UPDATE, STORE, 1), x(&ppcStbx, PLAIN, STORE, 1),
      x(&ppcStbux, UPDATE, STORE, 1), d(&ppcSth, PLAIN, STORE, 2), d(&ppcSthu, UPDATE, STORE, 2),
      x(&ppcSthx, PLAIN, STORE, 2), x(&ppcSthux, UPDATE, STORE, 2), d(&ppcStw, PLAIN, STORE, 4),
      d(&ppcStwu, UPDATE, STORE, 4), x(&ppcStwx, PLAIN, STORE, 4), x(&ppcStwux, UPDATE, STORE, 4),
      ds(&ppcStd, PLAIN, STORE, 8), ds(&ppcStdu, UPDATE, STORE, 8), x(&ppcStdx, PLAIN, STORE, 8),
      x(&ppcStdux, UPDATE, STORE, 8),
  });
}

TEST(ExecutedPPCOracleMemory, RandomByteReversedLoadsAndStores) {
  runPairedClass(0x5EED0103, {
      x(&ppcLhbrx, PLAIN, LOAD, 2), x(&ppcLwbrx, PLAIN, LOAD, 4), x(&ppcLdbrx, PLAIN, LOAD, 8),
      x(&ppcSthbrx, PLAIN, STORE, 2), x(&ppcStwbrx, PLAIN, STORE, 4), x(&ppcStdbrx, PLAIN, STORE, 8),
  });
}

TEST(ExecutedPPCOracleMemory, RandomFloatingPointLoadsAndStores) {
  const Register f = Register::Fpr;
  runPairedClass(0x5EED0104, {
      d(&ppcLfs, PLAIN, LOAD, 4, f), d(&ppcLfsu, UPDATE, LOAD, 4, f), x(&ppcLfsx, PLAIN, LOAD, 4, f),
      x(&ppcLfsux, UPDATE, LOAD, 4, f), d(&ppcLfd, PLAIN, LOAD, 8, f), d(&ppcLfdu, UPDATE, LOAD, 8, f),
      x(&ppcLfdx, PLAIN, LOAD, 8, f), x(&ppcLfdux, UPDATE, LOAD, 8, f), x(&ppcLfiwax, PLAIN, LOAD, 4, f),
      d(&ppcStfs, PLAIN, STORE, 4, f), d(&ppcStfsu, UPDATE, STORE, 4, f), x(&ppcStfsx, PLAIN, STORE, 4, f),
      x(&ppcStfsux, UPDATE, STORE, 4, f), d(&ppcStfd, PLAIN, STORE, 8, f), d(&ppcStfdu, UPDATE, STORE, 8, f),
      x(&ppcStfdx, PLAIN, STORE, 8, f), x(&ppcStfdux, UPDATE, STORE, 8, f), x(&ppcStfiwx, PLAIN, STORE, 4, f),
  });
}

// lmw and stmw from register 14 up (a lower one would overwrite what the native block runs
// on); RA below the range or 0.
TEST(ExecutedPPCOracleMemory, RandomLoadAndStoreMultiple) {
  ppcoracle::runClass(0x5EED0105, IN_PAIRS, [](Random& random, Case& c, std::size_t i) {
    const unsigned rt = 14 + static_cast<unsigned>(random.below(18));
    const std::uint64_t bytes = 4 * (32 - rt);
    const std::uint64_t pair = ppcoracle::pairAddress(i);
    // Ending on the first page, crossing into the second, or within the second.
    const std::uint64_t target = random.coin() ? pair + 4096 - bytes + 4 * random.below(32 - rt + 1) - random.below(4)
                                               : pair + random.below(ppcoracle::PAIR_BYTES - bytes);
    // One that starts on the first page and runs into a second page it may not use would
    // stop part way: the processor leaves the words before the refused one unmoved, where
    // the interpreter keeps them moved (a table row on images shows it).
    if (target < pair + 4096 && target + bytes > pair + 4096) c.second = SecondPage::ReadWrite;
    unsigned ra = random.below(8) == 0 ? 0 : random.gpr();
    while (ra >= rt) ra = random.gpr();
    const std::int32_t disp = static_cast<std::int32_t>(random.below(0x8000)) - (ra == 0 ? 0 : 0x4000);
    if (ra != 0) c.entry.state.uc_mcontext.gp_regs[ra] = target - static_cast<std::uint64_t>(std::int64_t{disp});
    return random.coin() ? ppcLmw(rt, disp, ra) : ppcStmw(rt, disp, ra);
  });
}

// Little-endian data cannot run here: the interpreter runs a word with MSR[LE] set in its
// image against the native run of its byte-reversed twin over the same bytes (lha against
// lhbrx then extsh).
TEST(ExecutedPPCOracleMemory, RandomLittleEndianAgainstByteReversedTwins) {
  struct Twin {
    DForm dInterpreted;
    XForm xInterpreted;
    XForm native;
    unsigned size;
    bool signExtend;
  };
  const Twin twins[] = {
      {&ppcLwz, nullptr, &ppcLwbrx, 4, false}, {&ppcLhz, nullptr, &ppcLhbrx, 2, false},
      {&ppcLha, nullptr, &ppcLhbrx, 2, true},  {&ppcStw, nullptr, &ppcStwbrx, 4, false},
      {&ppcSth, nullptr, &ppcSthbrx, 2, false}, {&ppcLbz, nullptr, &ppcLbzx, 1, false},
      {nullptr, &ppcLwzx, &ppcLwbrx, 4, false}, {nullptr, &ppcLwbrx, &ppcLwzx, 4, false},
      {nullptr, &ppcLhbrx, &ppcLhzx, 2, false}, {nullptr, &ppcLdx, &ppcLdbrx, 8, false},
      {nullptr, &ppcLdbrx, &ppcLdx, 8, false},  {nullptr, &ppcStwx, &ppcStwbrx, 4, false},
      {nullptr, &ppcStwbrx, &ppcStwx, 4, false}, {nullptr, &ppcStdx, &ppcStdbrx, 8, false},
      {nullptr, &ppcStdbrx, &ppcStdx, 8, false}, {nullptr, &ppcSthbrx, &ppcSthx, 2, false},
      {nullptr, &ppcStbx, &ppcStbx, 1, false},
  };
  ppcoracle::runClass(0x5EED0106, IN_PAIRS, [&twins](Random& random, Case& c, std::size_t i) {
    const Twin& twin = twins[random.below(sizeof twins / sizeof twins[0])];
    auto& gpr = c.entry.state.uc_mcontext.gp_regs;
    const std::uint64_t target = pairTarget(random, i, twin.size);
    const unsigned rt = random.gpr();
    unsigned ra = random.below(8) == 0 ? 0 : random.gpr(), rb = random.gpr();
    while (rb == ra || rb == rt) rb = random.gpr();
    const std::uint64_t base = ra == 0 ? 0 : gpr[ra];
    if (twin.dInterpreted != nullptr) {
      // The native twin reaches the same address through RB, which the D-form leaves alone.
      std::int32_t disp = displacement(random, Form::D);
      if (ra == 0 && disp < 0) disp = -disp & 0x7FFF;
      if (ra != 0) gpr[ra] = target - static_cast<std::uint64_t>(std::int64_t{disp});
      gpr[rb] = (ra == 0 ? static_cast<std::uint64_t>(std::int64_t{disp}) : target) - (ra == 0 ? 0 : gpr[ra]);
      c.littleEndianWord = twin.dInterpreted(rt, disp, ra);
    } else {
      gpr[rb] = target - base;
      c.littleEndianWord = twin.xInterpreted(rt, ra, rb);
    }
    if (twin.signExtend) c.nativeFollower = ppcExtsh(rt, rt);
    return twin.native(rt, ra, rb);
  });
}

}  // namespace
