// The instruction-level differential test: each probe program runs its cases under the
// interpreter, on the bench, and the records it writes are compared case by case with
// those the same program wrote under qemu-i386 at build time.
#include <elf.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "binUtils/fileLoader-elf/ElfImage.h"
#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/StaticLock.h"

using interpbench::Bench;
using interpbench::FaultRecord;
using interpbench::RaisedSignal;
using interpbench::RecordingMechanism;
using interpbench::Scoped;
using interpbench::SyscallDouble;

namespace {

// The probe's fixed layout and record format (README.md).
constexpr std::uint32_t CONTROL = 0x25008000;
constexpr std::uint32_t MAGIC = 0x42525058;
constexpr std::uint32_t WINDOW_BYTES = 32;
constexpr std::uint32_t RECORD_WORDS = 14;
constexpr std::uint32_t RECORD_BYTES = RECORD_WORDS * 4 + WINDOW_BYTES;
constexpr std::uint32_t PAGE = 0x1000;
constexpr std::uint32_t SIGNAL_MASK = 0xFFFFFF;  // the trap number rides above the signal
constexpr int HOST_SIGSEGV = 11;
constexpr std::uint32_t REGISTER_COUNT = 8;
const char* const REGISTER_NAMES[REGISTER_COUNT] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

enum Outcome : std::uint32_t { NOT_REACHED = 0, COMPLETED = 1, SIGNALLED = 2, STOPPED = 3 };

std::uint32_t little32(const std::uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}
void putLittle32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string hex(std::uint32_t value, int width = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", width, value);
  return text;
}

// One case as the generator described it.
struct CaseInfo {
  std::string name;
  std::string bytes;
  std::uint32_t flagMask = 0;
  bool compareCode = false;
  bool compareAddress = false;
  std::string window;
  std::uint8_t windowMask[WINDOW_BYTES];  // the window bits compared
  std::string inputs;
};

std::vector<CaseInfo> readCases(const std::string& path) {
  std::vector<CaseInfo> cases;
  std::istringstream lines(readFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    if (fields.size() != 8) return {};
    CaseInfo info;
    info.name = fields[1];
    info.bytes = fields[2];
    info.flagMask = static_cast<std::uint32_t>(std::stoul(fields[3], nullptr, 16));
    info.compareCode = fields[4].find("code") != std::string::npos;
    info.compareAddress = fields[4].find("addr") != std::string::npos;
    info.window = fields[5];
    std::memset(info.windowMask, 0xFF, WINDOW_BYTES);
    std::istringstream ignored(fields[6] == "-" ? "" : fields[6]);
    while (std::getline(ignored, field, ',')) {
      std::size_t colon = field.find(':');
      std::uint32_t offset = static_cast<std::uint32_t>(std::stoul(field.substr(0, colon), nullptr, 16));
      std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(field.substr(colon + 1), nullptr, 16));
      for (std::uint32_t i = 0; i < 4 && offset + i < WINDOW_BYTES; ++i) {
        info.windowMask[offset + i] &= static_cast<std::uint8_t>(~(bits >> (8 * i)));
      }
    }
    info.inputs = fields[7];
    cases.push_back(info);
  }
  return cases;
}

struct ProbeRecord {
  std::uint32_t outcome, signal, code, address, eip;
  std::uint32_t regs[REGISTER_COUNT];
  std::uint32_t eflags;
  std::uint8_t window[WINDOW_BYTES];
};

ProbeRecord decodeRecord(const std::uint8_t* bytes) {
  ProbeRecord record;
  std::uint32_t words[RECORD_WORDS];
  for (std::uint32_t i = 0; i < RECORD_WORDS; ++i) words[i] = little32(bytes + 4 * i);
  record.outcome = words[0];
  record.signal = words[1];
  record.code = words[2];
  record.address = words[3];
  record.eip = words[4];
  for (std::uint32_t i = 0; i < REGISTER_COUNT; ++i) record.regs[i] = words[5 + i];
  record.eflags = words[13];
  std::memcpy(record.window, bytes + 4 * RECORD_WORDS, WINDOW_BYTES);
  return record;
}

std::vector<ProbeRecord> decodeRecords(const std::string& bytes) {
  std::vector<ProbeRecord> records;
  for (std::size_t at = 0; at + RECORD_BYTES <= bytes.size(); at += RECORD_BYTES) {
    records.push_back(decodeRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at));
  }
  return records;
}

std::string describe(const ProbeRecord& record) {
  std::ostringstream text;
  switch (record.outcome) {
    case COMPLETED:
      text << "completed";
      break;
    case SIGNALLED:
      text << "signal " << record.signal << " code " << hex(record.code, 0) << " addr " << hex(record.address)
           << " eip " << hex(record.eip);
      break;
    case STOPPED:
      text << "stopped at " << hex(record.eip);
      break;
    default:
      return "not reached";
  }
  for (std::uint32_t i = 0; i < REGISTER_COUNT; ++i) text << ' ' << REGISTER_NAMES[i] << '=' << hex(record.regs[i]);
  text << " eflags=" << hex(record.eflags) << " window";
  for (std::uint32_t i = 0; i < WINDOW_BYTES; ++i) text << (i % 4 == 0 ? " " : "") << hex(record.window[i], 2);
  return text.str();
}

// The fields of a case that differ, by the case's rules; empty when it matches.
std::string differences(const CaseInfo& info, const ProbeRecord& expected, const ProbeRecord& tested) {
  std::ostringstream text;
  if (expected.outcome != tested.outcome) return "outcome";
  if (expected.outcome == NOT_REACHED) return "";
  if (expected.outcome == SIGNALLED) {
    if (expected.signal != tested.signal) text << " signal";
    if (expected.eip != tested.eip) text << " eip";
    if (info.compareCode && expected.code != tested.code) text << " si_code";
    if (info.compareAddress && expected.address != tested.address) text << " si_addr";
  }
  for (std::uint32_t i = 0; i < REGISTER_COUNT; ++i) {
    if (expected.regs[i] != tested.regs[i]) text << ' ' << REGISTER_NAMES[i];
  }
  std::uint32_t flags = (expected.eflags ^ tested.eflags) & info.flagMask;
  if (flags != 0) text << " eflags(" << hex(flags, 0) << ")";
  for (std::uint32_t i = 0; i < WINDOW_BYTES; ++i) {
    if (((expected.window[i] ^ tested.window[i]) & info.windowMask[i]) != 0) {
      text << " window+" << i;
      break;
    }
  }
  std::string result = text.str();
  return result.empty() ? result : result.substr(1);
}

// ---- The tested side ----

struct Segment {
  std::uint32_t address, fileOffset, fileBytes, memoryBytes;
};

struct ProbeImage {
  std::string file;
  std::uint32_t entry = 0;
  std::vector<Segment> segments;
};

bool readImage(const std::string& path, ProbeImage* image) {
  image->file = readFile(path);
  ElfImage elf(reinterpret_cast<const unsigned char*>(image->file.data()), image->file.size(), true);
  if (!elf.holds(0, ELF_HEADER_SIZE_32) || std::memcmp(elf.bytes, "\177ELF\1\1", 6) != 0) return false;
  image->entry = elf.u32(24);
  std::uint32_t table = elf.u32(28), count = elf.u16(44);
  if (!elf.holdsTable(table, count, ELF_PHDR_SIZE_32)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    ElfProgramHeader header = readElfProgramHeader(elf, table + i * ELF_PHDR_SIZE_32, false);
    if (header.type != PT_LOAD) continue;
    if (!elf.holds(header.offset, header.filesz)) return false;
    image->segments.push_back({static_cast<std::uint32_t>(header.vaddr), static_cast<std::uint32_t>(header.offset),
                               static_cast<std::uint32_t>(header.filesz), static_cast<std::uint32_t>(header.memsz)});
  }
  return true;
}

// Set by the stand-in for giving up the thread's turn: the block loop stopped.
bool stopSeen = false;

// The block loop gives up the thread's turn as it ends in a stop: the run goes back to its
// caller at once, with the stop's address.
void stopStandIn(ThreadContext* context, bool) {
  X86VoskInterpreter* interpreter = context->interpreter;
  stopSeen = true;
  restartRunLoop(&context->restartRecord,
                 SubjectExecutionState(X86CompatibilityTag(interpreter->runningTag), interpreter->currentAddress),
                 context);
}

class ProbeRun {
 public:
  explicit ProbeRun(const ProbeImage& image) : image(image) {
    for (const Segment& segment : image.segments) {
      std::uint32_t first = segment.address & ~(PAGE - 1);
      std::uint32_t pages = (segment.address + segment.memoryBytes - first + PAGE - 1) / PAGE;
      bench.mapSubjectPages(first, pages, PROT_READ | PROT_WRITE);
      std::memcpy(Bench::host(segment.address), image.file.data() + segment.fileOffset, segment.fileBytes);
    }
    std::uint32_t* registers = bench.context->registers;
    const struct {
      RegisterID id;
      std::uint32_t value;
    } linuxStart[] = {{REG_CS, FLAT_CODE_SELECTOR}, {REG_SS, FLAT_DATA_SELECTOR}, {REG_DS, FLAT_DATA_SELECTOR},
                      {REG_ES, FLAT_DATA_SELECTOR}, {REG_FS, 0},  {REG_GS, 0},  {REG_CS_BASE, 0},
                      {REG_SS_BASE, 0},  {REG_DS_BASE, 0},  {REG_ES_BASE, 0},  {REG_FS_BASE, 0},
                      {REG_GS_BASE, 0}};
    for (const auto& setting : linuxStart) writeRegisterWord(registers, setting.id, setting.value);
  }

  // The generator's control block is where the tested side looks for it.
  static bool hasControlBlock() { return word(CONTROL) == MAGIC && count() != 0; }

  // Runs the probe from its entry to its exit, whose write gives the records; false when
  // the probe's own end stopped or never came, the records then taken from its memory.
  bool run(std::string* output) {
    std::uint32_t address = image.entry;
    std::uint64_t tag = X86CompatibilityTag().value();
    for (std::uint32_t steps = 0; steps < 4 * count() + 100; ++steps) {
      stopSeen = false;
      std::size_t raisedBefore = mechanism.raised.size();
      SubjectExecutionState restartedAt;
      bool restarted = false;
      FaultRecord fault = bench.catchFault([&] {
        restarted = bench.catchRestart(
            [&] {
              bench.interpreter->entryTag = tag;
              bench.interpreter->runningTag = tag;
              X86VoskInterpreter::interpretBlock(bench.interpreter, address);
            },
            &restartedAt);
      });
      if (isStaticLockHeldBy(&interpreterAtomicLock, bench.context)) {
        releaseStaticLock(&interpreterAtomicLock, bench.context);
      }
      if (syscalls.exited) {
        *output = syscalls.output;
        return true;
      }
      std::uint32_t at;
      if (fault.faulted) {
        at = fault.state.address;
      } else if (mechanism.raised.size() > raisedBefore) {
        at = mechanism.raised.back().current.address;
      } else if (stopSeen) {
        at = restartedAt.address;
      } else if (restarted) {
        address = restartedAt.address;  // the run loop goes on where it was sent
        tag = restartedAt.tag.value();
        continue;
      } else {
        break;  // the block loop cannot end but through its stand-ins
      }
      // The event belongs to the case whose code holds its address; before the first case
      // the run goes on at the first, past the last it is over.
      // An event outside the probe's code (a transfer into unmapped memory) belongs to the
      // case the probe last said it runs.
      std::uint32_t current = 0;
      while (current < count() && caseStart(current) <= at) ++current;
      if (at < image.entry) {
        current = word(CONTROL + 8) + 1;
      } else if (at >= word(CONTROL + 20)) {
        break;
      }
      if (current == 0) {
        address = caseStart(0);
        continue;
      }
      --current;
      if (fault.faulted) {
        writeRecord(current, SIGNALLED, HOST_SIGSEGV, static_cast<std::uint32_t>(fault.code),
                    static_cast<std::uint32_t>(fault.address), fault.state.address, fault.state.tag.value());
      } else if (stopSeen) {
        writeRecord(current, STOPPED, 0, 0, 0, restartedAt.address, restartedAt.tag.value());
      } else {
        const RaisedSignal& raised = mechanism.raised.back();
        writeRecord(current, SIGNALLED, static_cast<std::uint32_t>(raised.record()->si_signo) & SIGNAL_MASK,
                    static_cast<std::uint32_t>(raised.record()->si_code),
                    static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(raised.record()->si_addr)),
                    raised.delivery.address, raised.delivery.tag.value());
      }
      address = current + 1 < count() ? caseStart(current + 1) : word(CONTROL + 20);
      tag = X86CompatibilityTag().value();
    }
    output->assign(reinterpret_cast<const char*>(Bench::host(word(CONTROL + 12))), count() * RECORD_BYTES);
    return false;
  }

 private:
  static std::uint32_t word(std::uint32_t address) { return little32(Bench::host(address)); }
  static std::uint32_t count() { return word(CONTROL + 4); }
  static std::uint32_t caseStart(std::uint32_t index) { return word(CONTROL + 24 + 4 * index); }

  // The record the probe's signal handler writes, from the register file.
  void writeRecord(std::uint32_t current, std::uint32_t outcome, std::uint32_t signal, std::uint32_t code,
                   std::uint32_t address, std::uint32_t eip, std::uint64_t tag) {
    std::uint8_t* record = Bench::host(word(CONTROL + 12) + current * RECORD_BYTES);
    std::uint32_t words[RECORD_WORDS] = {0, signal, code, address, eip};
    for (std::uint32_t i = 0; i < REGISTER_COUNT; ++i) words[5 + i] = bench.word(REG_EAX + i);
    words[13] = packEflags(bench.context, tag, 32);
    for (std::uint32_t i = 1; i < RECORD_WORDS; ++i) putLittle32(record + 4 * i, words[i]);
    std::memcpy(record + 4 * RECORD_WORDS, Bench::host(word(CONTROL + 24 + 4 * (count() + current))), WINDOW_BYTES);
    putLittle32(record, outcome);
  }

  const ProbeImage& image;
  Bench bench;
  SyscallDouble syscalls;
  RecordingMechanism mechanism{true};
  Scoped<bool> interpretOnly{&INTERPRET_ONLY, true};
  ScopedLink<decltype(InterpreterLinks::releaseTurn)> releaseTurn{InterpreterLinks::releaseTurn, &stopStandIn};
};

// Runs the probe `name` under the interpreter and reports every case whose record differs
// from the platform's.
void checkProbe(const std::string& name) {
  const std::string base = std::string(VEXA_X86PROBE_DIR) + "/" + name;
  std::vector<CaseInfo> cases = readCases(base + ".cases");
  ASSERT_FALSE(cases.empty()) << base << ".cases";
  std::vector<ProbeRecord> expected = decodeRecords(readFile(base + ".expected"));
  ASSERT_EQ(expected.size(), cases.size()) << base << ".expected";
  ProbeImage image;
  ASSERT_TRUE(readImage(base, &image)) << base;
  std::string output;
  {
    ProbeRun run(image);
    ASSERT_TRUE(run.hasControlBlock());
    EXPECT_TRUE(run.run(&output)) << "the probe's own end stopped or never came";
  }
  std::vector<ProbeRecord> tested = decodeRecords(output);
  ASSERT_EQ(tested.size(), cases.size());

  constexpr std::size_t SHOWN = 40;
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string differing = differences(cases[i], expected[i], tested[i]);
    if (differing.empty()) continue;
    if (++mismatches > SHOWN) continue;
    ADD_FAILURE() << "case " << i << " \"" << cases[i].name << "\" bytes " << cases[i].bytes << "\n  inputs:   "
                  << cases[i].inputs << "\n  window:   " << cases[i].window << " flags compared " << hex(cases[i].flagMask, 0)
                  << "\n  expected: " << describe(expected[i]) << "\n  tested:   " << describe(tested[i])
                  << "\n  differs:  " << differing;
  }
  EXPECT_EQ(mismatches, 0u) << "of " << cases.size() << " cases in " << name;
}

}  // namespace

// The tables, and those whose handlers have not all landed yet (CMakeLists.txt).
std::vector<std::string> tableList(const char* list) {
  std::vector<std::string> tables;
  std::istringstream split(list);
  std::string table;
  while (std::getline(split, table, ',')) {
    if (!table.empty()) tables.push_back(table);
  }
  return tables;
}

bool isPending(const std::string& table) {
  for (const std::string& pending : tableList(VEXA_X86PROBE_PENDING)) {
    if (pending == table) return true;
  }
  return false;
}

class X86Probe : public ::testing::TestWithParam<std::string> {};

// The platform ran every case to its record: none killed the probe or was skipped by a
// resume at the wrong place.
TEST_P(X86Probe, ThePlatformRecordsEveryCase) {
  const std::string base = std::string(VEXA_X86PROBE_DIR) + "/x86probe_" + GetParam();
  std::vector<CaseInfo> cases = readCases(base + ".cases");
  std::vector<ProbeRecord> expected = decodeRecords(readFile(base + ".expected"));
  ASSERT_FALSE(cases.empty());
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(expected[i].outcome == COMPLETED || expected[i].outcome == SIGNALLED) << "case " << i;
  }
}

// Every case under the interpreter as under the platform. A table whose handlers have not
// all landed is skipped, its cases would stop, unless VEXA_X86PROBE_ALL is set.
TEST_P(X86Probe, TheInterpreterMatchesThePlatform) {
  if (isPending(GetParam()) && std::getenv("VEXA_X86PROBE_ALL") == nullptr) GTEST_SKIP() << "the handlers of " << GetParam() << " have not all landed";
  checkProbe("x86probe_" + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Tables, X86Probe, ::testing::ValuesIn(tableList(VEXA_X86PROBE_TABLES)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
