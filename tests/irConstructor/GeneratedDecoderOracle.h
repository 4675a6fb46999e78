#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "OracleHarness.h"

// The oracle harness over the generated IR decoder instances, and the seeded states the
// builders' tests share.
namespace oracle {

// An instruction form run on seeded states: the registers it needs beside them and the
// tag it is decoded under.
struct SeededForm {
  std::string name;
  std::vector<std::uint8_t> code;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers = {};
  std::uint64_t tag = 0;
  std::uint32_t flagMask = 0;  // the EFLAGS bits compared
  std::uint32_t instructions = 1;
};

// A seeded form with the EFLAGS bits it compares and the registers kept below 4 (counts, bit
// offsets, a dividend's high half).
struct MaskedForm {
  SeededForm form;
  std::uint32_t flags;
  std::vector<std::uint32_t> small;
};

template <class Harness>
class GeneratedDecoder : public Harness {
 protected:
  GeneratedDecoder() {
    this->dispatch16 = irDispatchBlock16;
    this->dispatch32 = irDispatchBlock32;
  }

  // The block of `code` at the bench's code page under `tag`, of at most `instructions`
  // instructions, run.
  BlockOutcome run(const std::vector<std::uint8_t>& code, std::uint64_t tag = 0, std::uint32_t instructions = 1) {
    std::memcpy(interpbench::Bench::host(singleinstruction::CODE), code.data(), code.size());
    this->context.maximumInstructions = instructions;
    this->decode(singleinstruction::CODE, tag);
    return this->evaluate();
  }

  // The nodes of the block last decoded whose class is Node.
  template <class Node>
  std::vector<AbstractOperation*> nodesOf() {
    std::vector<AbstractOperation*> found;
    this->ir()->forEachNode([&](AbstractOperation* node) {
      if (node->expressionType == Node::TYPE) found.push_back(node);
    });
    return found;
  }
  // Whether a node of the block last decoded is a load or store of subject memory.
  bool accessesMemory() {
    bool found = false;
    this->ir()->forEachNode([&](AbstractOperation* node) {
      found |= node->hasFlag(NodeFlag::LOAD) || node->hasFlag(NodeFlag::STORE);
    });
    return found;
  }

  // Every case of the probe table `table` agrees, but those `leftOut` names.
  void agreesOnTable(const std::string& table, const std::function<bool(const std::string&)>& leftOut = nullptr) {
    const std::vector<OracleCase> cases = probeCases(table, [](const std::vector<std::uint8_t>&) { return true; });
    ASSERT_FALSE(cases.empty()) << table;
    for (const OracleCase& c : cases)
      if (!leftOut || !leftOut(c.name)) EXPECT_EQ(this->differences(c), "") << c.name;
  }

  // `count` seeded states of each form, EBX pointing into the window.
  void agreesOnMaskedForms(const std::vector<MaskedForm>& forms, std::uint32_t seed, std::uint32_t count) {
    for (const MaskedForm& f : forms) {
      SeededForm form = f.form;
      form.flagMask = f.flags;
      agreesOnRandomStates(form, seed, count, {REG_EBX}, f.small);
    }
  }

  // `count` seeded states of the form: the general registers but ESP, the window, and the
  // six arithmetic flags drawn; the registers named in `window` point into the window
  // (their low 4 bits kept) and those in `small` keep their low 2 bits.
  void agreesOnRandomStates(const SeededForm& form, std::uint32_t seed, std::uint32_t count,
                            const std::vector<std::uint32_t>& window = {},
                            const std::vector<std::uint32_t>& small = {}) {
    std::mt19937 random(seed);
    const std::uint32_t base = singleinstruction::DATA;
    OracleCase start;
    start.name = form.name;
    start.code = form.code;
    start.tag = form.tag;
    start.flagMask = form.flagMask;
    start.instructions = form.instructions;
    for (OracleCase c : randomStates(start, seed, count)) {
      for (auto& reg : c.registers) {
        for (std::uint32_t id : window)
          if (reg.first == id) reg.second = base + (reg.second & 15);
        for (std::uint32_t id : small)
          if (reg.first == id) reg.second &= 3;
      }
      const std::uint32_t flags = static_cast<std::uint32_t>(random());
      for (std::uint32_t i = 0; i < 6; ++i) c.registers.push_back({REG_OF + i, (flags >> i) & 1});
      for (const auto& reg : form.registers) c.registers.push_back(reg);
      EXPECT_EQ(this->differences(c), "") << c.name;
    }
  }
};

}  // namespace oracle
