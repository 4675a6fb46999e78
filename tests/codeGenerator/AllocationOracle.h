#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "IREvaluator.h"
#include "codeGenerator/common/TraversalOrdering.h"

// The allocation oracle: a block is ordered, allocated, and executed by a model of the
// registers and the thread context's register file and spill area that reads each node's
// operands from its register slots; the final register file must be the reference
// evaluator's on the IR before allocation.

// What a test makes a catalogue node stand for: constraints of its own in place of the
// class's (the evaluator still gives the class's value).
enum class StandIn { NONE, FIXED_REGISTERS, SHARES_OPERAND_0, TEMPORARIES, CLOBBERS_VOLATILES };

struct OracleSettings {
  std::uint32_t seed;
  std::int32_t spillPolicy;
  bool sseEnabled;
  bool schedule;  // ordered by the scheduler, or taken in creation order
  // Generated as a group-block member whose successors do not read some of EAX-EDI on entry
  // (the block does not read them either): their registers become ordinary ones, and the
  // result hints are used.
  bool unpinDead = false;
  // Added to the seed of the C library's random, from which the allocator draws registers.
  std::uint32_t randomDraws = 0;
};

struct OracleRun {
  std::vector<std::uint32_t> expected;  // the evaluator's register file
  std::vector<std::uint32_t> actual;    // the model's
  std::vector<std::uint8_t> expectedMemory;  // the data page after the evaluator's run
  std::vector<std::uint8_t> actualMemory;    // and after the model's
  std::uint32_t spills = 0;             // spill stores left in the order
  std::uint32_t reloads = 0;
  std::uint32_t copies = 0;
  std::uint32_t maxLive = 0;            // the most values live at once
  std::string invariantFailure;         // empty when every check held
};

// The subject page the random blocks load from and store to (subject memory lies at host
// addresses equal to subject addresses).
constexpr std::uint32_t ORACLE_DATA_PAGE = 0x5A000000;

// The model's thread-context area: the register file, then the spill slots, in 4-byte words.
struct ModelContext {
  static constexpr std::uint32_t WORDS = 306 + 4 * 450;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(WORDS * 4 + 64, 0);
  std::uint32_t word(std::uint32_t id) const;
  void setWord(std::uint32_t id, std::uint32_t value);
};

// Runs allocated generation order on the model; entry is the register file at entry.
// Pinned registers start as their subject registers and are stored back at the end.
std::vector<std::uint32_t> executeAllocatedOrder(const GenerationOrder& order, const std::vector<std::uint32_t>& entry,
                                                 const std::map<const AbstractOperation*, StandIn>& standIns,
                                                 const PPCRegisterSet& pinned, ModelContext* context);

// The bytes of the data page a random block loads from and stores to.
constexpr std::uint32_t RANDOM_BLOCK_DATA_BYTES = 64;

// What a seeded random block needs beside its IR: the stand-ins among its nodes, the
// register file at entry and the first bytes of its data page.
struct RandomBlockState {
  std::map<const AbstractOperation*, StandIn> standIns;
  std::vector<std::uint32_t> entry;
  std::vector<std::uint8_t> memory;
};

// Builds a seeded random straight-line block of integer and double values in ir: reads of
// pinned and register-file registers, loads from and stores to dataPage, and writes of many
// registers (bit i of dead: EAX-EDI register i is neither read nor written).
RandomBlockState buildRandomBlock(IR* ir, std::uint32_t seed, std::uint32_t dead, std::uint32_t dataPage);

// Builds a seeded random straight-line block in ir and runs it through the oracle.
OracleRun runAllocationOracle(GenerationContext* context, const OracleSettings& settings);

// The constraints that stand-ins get (installed through the allocator's links table).
void fillStandInConstraints(const std::map<const AbstractOperation*, StandIn>* standIns);
