#include "OracleHarness.h"

#include <cctype>
#include <cfenv>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "interpreter/Sx86/InterpreterLinks.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/flags/X86LazyFlags.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86CompatibilityTagUpdate.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "x86probe/ProbeMetadata.h"

namespace oracle {

namespace {

using namespace singleinstruction;
typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t WINDOW_BYTES = 32;
// A read-modify-write at the window's end reaches up to 4 bytes beyond it: they are given
// back to the second run too, where the bench maps them.
constexpr std::uint32_t SPILL_BYTES = 4;

bool mapped(std::uint32_t address) {
  return (address >= CODE && address < CODE + CODE_PAGES * 0x1000) || (address >= STACK && address < STACK_TOP) ||
         (address >= DATA && address < DATA_END);
}
constexpr std::uint32_t GENERAL_REGISTERS = RunResult::GENERAL_REGISTERS;
constexpr std::uint32_t EFLAGS_DF = 0x400;
// Tag bit 5: the block begins with a repeated compare or scan whose count is not zero.
constexpr std::uint64_t REPEATED_STRING_ENTRY = 1ull << 5;
// The EFLAGS positions of OF SF ZF AF PF CF, in the order of their flag words.
constexpr std::uint32_t FLAG_POSITIONS[6] = {11, 7, 6, 4, 2, 0};

const char* const REGISTER_NAMES[GENERAL_REGISTERS] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

// The six arithmetic flags of flag words at their EFLAGS bits.
template <typename Word>
std::uint32_t arithmeticFlags(Word word) {
  std::uint32_t flags = 0;
  for (std::uint32_t i = 0; i < 6; ++i) flags |= (word(REG_OF + i) & 1) << FLAG_POSITIONS[i];
  return flags;
}

std::string hex(std::uint64_t value) {
  std::ostringstream text;
  text << std::hex << "0x" << value;
  return text.str();
}

// The first raised signal's record (signal and trap, code, address) and the states it is
// pending at and delivered at.
std::string describeRaise(const interpbench::RecordingMechanism& mechanism) {
  if (mechanism.raised.empty()) return "";
  const interpbench::RaisedSignal& raised = mechanism.raised[0];
  std::ostringstream text;
  text << std::hex << "signo 0x" << raised.record()->si_signo << " code " << std::dec << raised.record()->si_code
       << std::hex << " addr 0x" << reinterpret_cast<std::uintptr_t>(raised.record()->si_addr) << " pending at 0x"
       << raised.current.address << " delivered at 0x" << raised.delivery.address;
  return text.str();
}

// The blank-separated words of text, as a stream's extractions give them (the tables are
// read for every case of a program, and a string stream per field cost more than the
// smaller tables' cases).
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at == text.size()) return found;
    const std::size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    found.push_back(text.substr(start, at - start));
  }
}

Bytes parseBytes(const std::string& text) {
  Bytes bytes;
  for (const std::string& byte : words(text)) bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

// "eax=1 ... eflags=202 [25000100]:1=da" into the case.
void parseInputs(const std::string& text, OracleCase* c) {
  for (const std::string& token : words(text)) {
    const std::size_t equals = token.find('=');
    const std::uint32_t value = static_cast<std::uint32_t>(std::stoul(token.substr(equals + 1), nullptr, 16));
    if (token[0] == '[') {
      const std::size_t close = token.find(']');
      const std::uint32_t address = static_cast<std::uint32_t>(std::stoul(token.substr(1, close - 1), nullptr, 16));
      const std::uint32_t size = static_cast<std::uint32_t>(std::stoul(token.substr(close + 2, equals - close - 2)));
      c->memory.push_back(MemoryInput{address, size, value});
      continue;
    }
    const std::string name = token.substr(0, equals);
    if (name == "eflags") {
      if ((value & EFLAGS_DF) != 0) c->tag |= X86CompatibilityTag::DIRECTION;
      for (std::uint32_t i = 0; i < 6; ++i) c->registers.push_back({REG_OF + i, (value >> FLAG_POSITIONS[i]) & 1});
      continue;
    }
    for (std::uint32_t id = 0; id < GENERAL_REGISTERS; ++id) {
      if (name == REGISTER_NAMES[id]) c->registers.push_back({id, value});
    }
  }
}

}  // namespace

std::vector<OracleCase> probeCases(const std::string& table, const std::function<bool(const Bytes&)>& select) {
  std::vector<OracleCase> cases;
  std::ifstream file(std::string(VEXA_X86PROBE_DIR) + "/x86probe_" + table + ".cases");
  for (const std::vector<std::string>& fields : x86probe::metadataLines(file)) {
    // The x87 cases are the substitute harness's.
    if (fields.size() != x86probe::METADATA_FIELDS || fields[8] != "-") continue;
    OracleCase c;
    c.name = table + " " + fields[0] + " " + fields[1];
    c.code = parseBytes(fields[2]);
    if (!select(c.code)) continue;
    c.flagMask = static_cast<std::uint32_t>(std::stoul(fields[3], nullptr, 16));
    c.window = static_cast<std::uint32_t>(std::stoul(fields[5], nullptr, 16));
    parseInputs(fields[7], &c);
    cases.push_back(c);
  }
  return cases;
}

std::vector<OracleCase> randomStates(const OracleCase& base, std::uint32_t seed, std::uint32_t count) {
  std::mt19937 random(seed);
  std::vector<OracleCase> cases;
  for (std::uint32_t n = 0; n < count; ++n) {
    OracleCase c = base;
    c.name = base.name + " (seed " + std::to_string(seed) + ", state " + std::to_string(n) + ")";
    c.registers.clear();
    for (std::uint32_t id = 0; id < GENERAL_REGISTERS; ++id) {
      if (id != REG_ESP) c.registers.push_back({id, static_cast<std::uint32_t>(random())});
    }
    c.memory.clear();
    const std::uint32_t window = base.window != 0 ? base.window : DATA;
    for (std::uint32_t i = 0; i < WINDOW_BYTES; i += 4) {
      c.memory.push_back(MemoryInput{window + i, 4, static_cast<std::uint32_t>(random())});
    }
    cases.push_back(c);
  }
  return cases;
}

namespace {

std::vector<std::uint32_t> runOrderFile(const std::vector<std::uint32_t>& registers) {
  std::vector<std::uint32_t> file(registers.size());
  for (std::size_t id = 0; id < file.size(); ++id) writeRegisterWord(file.data(), id, registers[id]);
  return file;
}

void setWords64(OracleCase* c, std::uint32_t id, std::uint64_t bits) {
  std::vector<std::uint32_t> file(IR::REGISTER_COUNT);
  writeRegister64(file.data(), id, bits);
  c->registers.push_back({id, readRegisterWord(file.data(), id)});
  c->registers.push_back({id + 1, readRegisterWord(file.data(), id + 1)});
}

}  // namespace

void setDoubleSlot(OracleCase* c, std::uint32_t p, std::uint64_t bits) { setWords64(c, REG_FP0 + 2 * p, bits); }

void setExtendedSlot(OracleCase* c, std::uint32_t p, std::uint16_t signAndExponent, std::uint64_t significand) {
  setWords64(c, REG_FP0_80BIT + 4 * p, significand);
  setWords64(c, REG_FP0_80BIT + 4 * p + 2, std::uint64_t{signAndExponent} << 48);
}

RunResult::X87 x87State(const std::vector<std::uint32_t>& registers, std::uint64_t tag) {
  typedef X86CompatibilityTag Tag;
  std::vector<std::uint32_t> file = runOrderFile(registers);
  // A compare or FNSTSW AX still pending is settled as the thread's rectification settles it.
  X86LazyFlags::rectify(file.data(), &tag);
  RunResult::X87 x87;
  x87.extended = (tag & Tag::F80) != 0;
  x87.top = std::uint32_t((tag & Tag::TOP_MASK) >> Tag::TOP_SHIFT);
  x87.valid = std::uint32_t((tag & Tag::IN_USE_MASK) >> Tag::IN_USE_SHIFT);
  for (std::uint32_t i = 0; i < 4; ++i) x87.codes |= (readRegisterWord(file.data(), REG_FPC0 + i) & 1) << i;
  x87.control = readRegisterWord(file.data(), REG_FPCW) & 0xFFFF;
  x87.invalid = readRegisterWord(file.data(), REG_FPIE) & 1;
  for (std::uint32_t p = 0; p < 8; ++p) {
    if ((x87.valid >> p & 1) == 0) continue;
    if (x87.extended) {
      x87.slots[p][0] = readRegister64(file.data(), REG_FP0_80BIT + 4 * p);
      x87.slots[p][1] = readRegister64(file.data(), REG_FP0_80BIT + 4 * p + 2) >> 48;
    } else {
      x87.slots[p][0] = readRegister64(file.data(), REG_FP0 + 2 * p);
    }
  }
  return x87;
}

std::uint32_t rectifiedFlags(const std::vector<std::uint32_t>& registers, std::uint64_t exitTag) {
  std::vector<std::uint32_t> file(registers.size());
  for (std::size_t id = 0; id < file.size(); ++id) writeRegisterWord(file.data(), id, registers[id]);
  X86LazyFlags::rectify(file.data(), &exitTag);
  return arithmeticFlags([&file](std::uint32_t id) { return readRegisterWord(file.data(), id); });
}

void OracleHarness::TearDown() {
  if (standIns.empty()) return;
  std::printf("%zu cases reach builders not written yet and are left out:\n", standIns.size());
  for (const std::string& name : standIns) std::printf("  %s\n", name.c_str());
}

std::string OracleHarness::differences(const OracleCase& c) {
  const std::uint32_t window = c.window != 0 ? c.window : DATA;
  // The state: registers, flag words, the window's filler and the stores.
  for (const auto& reg : c.registers) bench.setWord(reg.first, reg.second);
  bench.setWord(REG_DF, (c.tag & X86CompatibilityTag::DIRECTION) != 0 ? 1 : 0);
  tag() = c.tag;
  for (std::uint32_t i = 0; i < WINDOW_BYTES; ++i) Bench::host(window)[i] = static_cast<std::uint8_t>(37 * i + 11);
  for (const MemoryInput& m : c.memory) put(m.address, m.value, m.size);
  std::memcpy(Bench::host(ORACLE_CODE), c.code.data(), c.code.size());
  const std::vector<std::uint32_t> registers = bench.snapshot();
  const std::uint32_t saved =
      mapped(window + WINDOW_BYTES + SPILL_BYTES - 1) ? WINDOW_BYTES + SPILL_BYTES : WINDOW_BYTES;
  const Bytes memory(Bench::host(window), Bench::host(window) + saved);
  std::vector<Bytes> stored;
  for (const MemoryInput& m : c.memory) stored.emplace_back(Bench::host(m.address), Bench::host(m.address) + m.size);

  RunResult interpreted;
  // Where the interpreter stood after each instruction.
  std::vector<std::uint32_t> trail;
  {
    interpbench::RecordingMechanism mechanism(false);
    std::uint32_t at = ORACLE_CODE;
    for (std::uint32_t n = 0; n < c.instructions && mechanism.raised.empty(); ++n) {
      const std::uint32_t offset = at - ORACLE_CODE;
      if (offset >= c.code.size()) break;  // a branch left the case's code
      interpbench::FaultRecord fault = runCatching(Bytes(c.code.begin() + offset, c.code.end()), at);
      if (fault.faulted) {
        interpreted.signal = SIGSEGV;
        break;
      }
      at = eip();
      trail.push_back(at);
    }
    if (!mechanism.raised.empty())
      interpreted.signal = mechanism.raised[0].record()->si_signo & 0xff;  // above: the x86 trap
    interpreted.raise = describeRaise(mechanism);
  }
  for (std::uint32_t id = 0; id < GENERAL_REGISTERS; ++id) interpreted.registers[id] = bench.word(id);
  interpreted.eip = eip();
  interpreted.flags = arithmeticFlags([this](std::uint32_t id) { return bench.word(id); });
  interpreted.window.assign(Bench::host(window), Bench::host(window) + WINDOW_BYTES);
  if (c.x87) interpreted.x87 = x87State(bench.snapshot(), tag());

  // The identical copy.
  const auto restoreEntryState = [&] {
    std::memcpy(bench.context->registers, registers.data(), registers.size() * sizeof(std::uint32_t));
    std::memcpy(Bench::host(window), memory.data(), saved);
    for (std::size_t i = 0; i < c.memory.size(); ++i) {
      std::memcpy(Bench::host(c.memory[i].address), stored[i].data(), stored[i].size());
    }
  };
  restoreEntryState();
  const std::uint32_t limit = context.maximumInstructions;
  context.maximumInstructions = c.instructions;
  decode(ORACLE_CODE, c.tag);
  context.maximumInstructions = limit;
  if (context.notTranslatable != 0) {
    // The first instruction reached a builder not written yet.
    standIns.push_back(c.name);
    return "";
  }
  BlockOutcome outcome = evaluate();
  RunResult built;
  built.substitute = generation->pendingSubstitute;
  // The generated column runs the block just evaluated when it is all the case runs.
  const bool oneBlock = built.substitute == nullptr && !outcome.faulted && outcome.exited &&
                        (outcome.nextTag & REPEATED_STRING_ENTRY) == 0 &&
                        (outcome.nextTag & X86CompatibilityTag::PREDICATE_MASK) != X86CompatibilityTag::PREDICATE_FALSE;
  if (built.substitute == nullptr && outcome.exited && (outcome.nextTag & REPEATED_STRING_ENTRY) != 0) {
    // A repeated compare or scan with a count to test: the block that begins with it.
    for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) bench.setWord(id, outcome.registers[id]);
    context.maximumInstructions = 1;
    decode(outcome.nextAddress, outcome.nextTag);
    context.maximumInstructions = limit;
    outcome = evaluate();
    built.substitute = generation->pendingSubstitute;
  }
  // A division that may fault leaves for its own start under predicate 1: the block that
  // begins there plants the division's substitute.
  if (built.substitute == nullptr && outcome.exited &&
      (outcome.nextTag & X86CompatibilityTag::PREDICATE_MASK) == X86CompatibilityTag::PREDICATE_FALSE) {
    for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) bench.setWord(id, outcome.registers[id]);
    context.maximumInstructions = 1;
    decode(outcome.nextAddress, outcome.nextTag);
    context.maximumInstructions = limit;
    outcome = evaluate();
    built.substitute = generation->pendingSubstitute;
  }
  // Translated code calls a substitute on the register file the block leaves, and goes on at
  // the block's exit when it returns. The substitutes run for real on the bench: a signal
  // they raise is recorded and returns, and they then restart the run loop at the
  // instruction (caught here).
  const auto runSubstitute = [&]() {
    bool returns = built.substitute == nullptr;
    if (built.substitute != nullptr && built.substitute != FrontEndLinks::systemCall) {
      for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) bench.setWord(id, outcome.registers[id]);
      interpbench::RecordingMechanism mechanism(false);
      // The routine runs in the host mode the thread's control word set.
      const int hostModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
      std::fesetround(hostModes[entryRoundingControl & 3]);
      if (sigsetjmp(bench.context->restartRecord.restartPoint, 0) == 0) {
        built.substitute(bench.context);
        returns = true;
      }
      std::fesetround(FE_TONEAREST);
      if (!mechanism.raised.empty()) built.signal = mechanism.raised[0].record()->si_signo & 0xff;
      built.raise = describeRaise(mechanism);
      outcome.registers = registerValues();
    } else if (built.substitute == FrontEndLinks::systemCall) {
      // The system call: the interpreter's entry on the register file the block leaves.
      for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) bench.setWord(id, outcome.registers[id]);
      InterpreterLinks::handleSyscall(bench.context);
      outcome.registers = registerValues();
      returns = true;
    }
    return returns;
  };
  // The tag the next block is entered with: a block that stores the thread's tag leaves
  // through the update of its tag from the registers, as the successor's lookup makes it.
  const auto successorTag = [&]() {
    const std::uint64_t exitTag = outcome.exited ? outcome.nextTag
                                                 : std::uint64_t{outcome.registers[REG_COMPTAG1]} << 32 |
                                                       outcome.registers[REG_COMPTAG2];
    X86CompatibilityTag successor(exitTag);
    if ((block->flags & BasicBlockCommon::STORES_TAG) != 0) {
      std::vector<std::uint32_t> file = runOrderFile(outcome.registers);
      applyPendingTagUpdateToRegisters(&successor, X86CompatibilityTag(exitTag), file.data());
    }
    return successor.bits;
  };
  bool returns = runSubstitute();
  // An x87 case goes on through the blocks after the first (a routine or a refreshed tag
  // ends a block early), as the thread would, for the instructions the interpreter ran after
  // the place the block left for, while that is on the interpreter's trail.
  for (std::uint32_t blocks = 1; c.x87 && blocks < c.instructions && returns && !outcome.faulted; ++blocks) {
    std::uint32_t done = 0;
    while (done < trail.size() && trail[done] != outcome.nextAddress) ++done;
    if (done + 1 >= trail.size() || done + 1 >= c.instructions) break;
    const std::uint64_t entry = successorTag();
    for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) bench.setWord(id, outcome.registers[id]);
    tag() = entry;
    context.maximumInstructions = static_cast<std::uint32_t>(trail.size() - (done + 1));
    decode(outcome.nextAddress, entry);
    context.maximumInstructions = limit;
    if (context.notTranslatable != 0) {
      standIns.push_back(c.name);
      return "";
    }
    outcome = evaluate();
    built.substitute = generation->pendingSubstitute;
    returns = runSubstitute();
  }
  for (std::uint32_t id = 0; id < GENERAL_REGISTERS; ++id) built.registers[id] = outcome.registers[id];
  // The lazy flags the block leaves, made concrete as the thread's rectification would, on
  // a register file in the run byte order.
  const std::uint64_t exitTag = outcome.exited ? outcome.nextTag
                                               : std::uint64_t{outcome.registers[REG_COMPTAG1]} << 32 |
                                                     outcome.registers[REG_COMPTAG2];
  built.flags = rectifiedFlags(outcome.registers, exitTag);
  if (c.x87) built.x87 = x87State(outcome.registers, successorTag());
  built.eip = returns ? outcome.nextAddress : outcome.registers[REG_EIP];
  built.window.assign(Bench::host(window), Bench::host(window) + WINDOW_BYTES);
  if (outcome.faulted) built.signal = SIGSEGV;

  std::ostringstream report;
  compareRuns(report, c, window, interpreted, built, "IR");
  if (oneBlock && generatedColumn) {
    restoreEntryState();
    RunResult generated;
    if (generatedColumn(c, &generated)) {
      ++generatedRuns;
      generated.window.assign(Bench::host(window), Bench::host(window) + WINDOW_BYTES);
      compareRuns(report, c, window, interpreted, generated, "generated code");
    }
  }
  return report.str();
}

void OracleHarness::compareX87(std::ostringstream& report, const RunResult::X87& interpreted,
                               const RunResult::X87& other, const char* column) {
  const auto differ = [&](const char* what, std::uint64_t a, std::uint64_t b) {
    if (a != b) report << what << ": interpreter " << hex(a) << ", " << column << " " << hex(b) << "\n";
  };
  differ("x87 model", interpreted.extended, other.extended);
  differ("TOP", interpreted.top, other.top);
  differ("valid bits", interpreted.valid, other.valid);
  differ("C3 C2 C1 C0", interpreted.codes, other.codes);
  differ("fpcw", interpreted.control, other.control);
  differ("fpIE", interpreted.invalid, other.invalid);
  for (std::uint32_t p = 0; p < 8; ++p) {
    const std::string name = "register " + std::to_string(p);
    differ(name.c_str(), interpreted.slots[p][0], other.slots[p][0]);
    differ((name + " sign and exponent").c_str(), interpreted.slots[p][1], other.slots[p][1]);
  }
}

void OracleHarness::compareRuns(std::ostringstream& report, const OracleCase& c, std::uint32_t window,
                                const RunResult& interpreted, const RunResult& other, const char* column) {
  if (interpreted.signal != other.signal) {
    report << "signal: interpreter " << interpreted.signal << ", " << column << " " << other.signal << "\n";
  }
  if (interpreted.raise != other.raise) {
    report << "raise: interpreter " << interpreted.raise << ", " << column << " " << other.raise << "\n";
  }
  if (interpreted.signal == SIGSEGV && other.signal == SIGSEGV) return;
  for (std::uint32_t id = 0; id < GENERAL_REGISTERS; ++id) {
    if (interpreted.registers[id] != other.registers[id]) {
      report << REGISTER_NAMES[id] << ": interpreter " << hex(interpreted.registers[id]) << ", " << column << " "
             << hex(other.registers[id]) << "\n";
    }
  }
  const std::uint32_t compared = c.flagMask & 0x8D5;
  if (((interpreted.flags ^ other.flags) & compared) != 0) {
    report << "flags: interpreter " << hex(interpreted.flags & compared) << ", " << column << " "
           << hex(other.flags & compared) << "\n";
  }
  if (c.x87) compareX87(report, interpreted.x87, other.x87, column);
  if (interpreted.eip != other.eip) {
    report << "eip: interpreter " << hex(interpreted.eip) << ", " << column << " " << hex(other.eip) << "\n";
  }
  for (std::uint32_t i = 0; i < WINDOW_BYTES; ++i) {
    if (interpreted.window[i] != other.window[i]) {
      report << "window byte " << hex(window + i) << ": interpreter " << hex(interpreted.window[i]) << ", " << column
             << " " << hex(other.window[i]) << "\n";
    }
  }
}

}  // namespace oracle
