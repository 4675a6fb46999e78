// The instruction-level differential test: each probe program runs its cases under the
// interpreter, on the bench, and the records it writes are compared case by case with
// those the same program wrote under qemu-i386 at build time.
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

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
#include "ProbeMetadata.h"
#include "binUtils/fileLoader-elf/ElfImage.h"
#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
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
constexpr std::uint32_t DATA = 0x25000000;  // mapped by the probe's own start, no segment
constexpr std::uint32_t MAGIC = 0x42525058;
constexpr std::uint32_t WINDOW_BYTES = 32;
constexpr std::uint32_t RECORD_WORDS = 14;
constexpr std::uint32_t RECORD_BYTES = RECORD_WORDS * 4 + WINDOW_BYTES;
// A table with x87 states: each case's FNSAVE image, after all the records.
constexpr std::uint32_t X87_STATE_BYTES = 108;
constexpr std::uint32_t X87_REGISTERS_AT = 28, X87_REGISTER_BYTES = 10;
constexpr std::uint32_t X87_80BIT = 1, X87_64BIT_PLUS = 2;
// A table with MMX states: each case's eight MMX registers, after those.
constexpr std::uint32_t MMX_REGISTERS = 8, MMX_STATE_BYTES = 8 * MMX_REGISTERS;
// A table with XMM states: each case's eight XMM registers and MXCSR (in a slot of 16
// bytes), after those; MXCSR's exception flags (bits 0-5) are never compared.
constexpr std::uint32_t XMM_REGISTERS = 8, XMM_STATE_BYTES = 16 * XMM_REGISTERS + 16;
constexpr std::uint32_t MXCSR_WITHOUT_FLAGS = 0xFFFFFFC0;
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
  std::string x87 = "-";  // the x87 settings compared: "-", "80", "80,64" or "80,64r"
  bool mmx = false;       // the MMX registers compared
  bool xmm = false;       // the XMM registers and MXCSR compared

  bool comparedUnder(std::uint32_t precision) const {
    return x87 == "-" || precision == X87_80BIT || x87.find("64") != std::string::npos;
  }
};

std::vector<CaseInfo> readCases(const std::string& path) {
  std::vector<CaseInfo> cases;
  std::istringstream lines(readFile(path));
  for (const std::vector<std::string>& fields : x86probe::metadataLines(lines)) {
    if (fields.size() != x86probe::METADATA_FIELDS) return {};
    CaseInfo info;
    info.name = fields[1];
    info.bytes = fields[2];
    info.flagMask = static_cast<std::uint32_t>(std::stoul(fields[3], nullptr, 16));
    info.compareCode = fields[4].find("code") != std::string::npos;
    info.compareAddress = fields[4].find("addr") != std::string::npos;
    info.window = fields[5];
    std::memset(info.windowMask, 0xFF, WINDOW_BYTES);
    std::string field;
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
    info.x87 = fields[8];
    info.mmx = fields[9] != "-";
    info.xmm = fields[10] != "-";
    cases.push_back(info);
  }
  return cases;
}

struct ProbeRecord {
  std::uint32_t outcome, signal, code, address, eip;
  std::uint32_t regs[REGISTER_COUNT];
  std::uint32_t eflags;
  std::uint8_t window[WINDOW_BYTES];
  std::uint8_t x87[X87_STATE_BYTES];  // the FNSAVE image, zero outside x87 tables
  std::uint64_t mmx[MMX_REGISTERS];   // MM0-MM7 after the instruction, zero outside MMX tables
  std::uint8_t xmm[XMM_STATE_BYTES];  // XMM0-XMM7 and MXCSR after it, zero outside XMM tables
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
  std::memset(record.x87, 0, X87_STATE_BYTES);
  std::memset(record.mmx, 0, sizeof record.mmx);
  std::memset(record.xmm, 0, sizeof record.xmm);
  return record;
}

// What a table's records hold beside the cases' own: the x87 images, the MMX registers and
// the XMM registers with MXCSR.
struct TableLayout {
  bool x87 = false, mmx = false, xmm = false;
  std::uint32_t bytesPerCase() const {
    return RECORD_BYTES + (x87 ? X87_STATE_BYTES : 0) + (mmx ? MMX_STATE_BYTES : 0) + (xmm ? XMM_STATE_BYTES : 0);
  }
};

TableLayout layoutOf(const std::vector<CaseInfo>& cases) {
  TableLayout layout;
  for (const CaseInfo& info : cases) {
    layout.x87 = layout.x87 || info.x87 != "-";
    layout.mmx = layout.mmx || info.mmx;
    layout.xmm = layout.xmm || info.xmm;
  }
  return layout;
}

// The records of `count` cases, then in an x87 table their FNSAVE images, then in an MMX
// table their MMX registers, then in an XMM table their XMM registers and MXCSR.
std::vector<ProbeRecord> decodeRecords(const std::string& bytes, std::size_t count, TableLayout layout) {
  std::vector<ProbeRecord> records;
  const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bytes.size() != count * layout.bytesPerCase()) return records;
  const std::uint8_t* x87Images = data + count * RECORD_BYTES;
  const std::uint8_t* mmxImages = x87Images + (layout.x87 ? count * X87_STATE_BYTES : 0);
  const std::uint8_t* xmmImages = mmxImages + (layout.mmx ? count * MMX_STATE_BYTES : 0);
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back(decodeRecord(data + i * RECORD_BYTES));
    if (layout.x87) std::memcpy(records.back().x87, x87Images + i * X87_STATE_BYTES, X87_STATE_BYTES);
    for (std::uint32_t r = 0; layout.mmx && r < MMX_REGISTERS; ++r) {
      const std::uint8_t* at = mmxImages + i * MMX_STATE_BYTES + 8 * r;
      records.back().mmx[r] = little32(at) | std::uint64_t{little32(at + 4)} << 32;
    }
    if (layout.xmm) std::memcpy(records.back().xmm, xmmImages + i * XMM_STATE_BYTES, XMM_STATE_BYTES);
  }
  return records;
}

// A 16-bit field of the FNSAVE image (the control, status and tag words).
std::uint32_t x87Word(const ProbeRecord& record, std::uint32_t at) { return record.x87[at] | (record.x87[at + 1] << 8); }

// The x87 state both sides saved: the control word, C0-C3 and TOP, and the tag word always
// (the exception bits of the status word and the pointer slots never); the registers under
// 80-bit precision, and under 64-bit-plus precision in cases whose values are doubles, the
// sign of a NaN left out there.
std::string x87Differences(const CaseInfo& info, const ProbeRecord& expected, const ProbeRecord& tested,
                           std::uint32_t precision) {
  std::ostringstream text;
  constexpr std::uint32_t CONDITION_CODES_AND_TOP = 0x7F00;
  if (x87Word(expected, 0) != x87Word(tested, 0)) text << " x87-control";
  if (((x87Word(expected, 4) ^ x87Word(tested, 4)) & CONDITION_CODES_AND_TOP) != 0) text << " x87-status";
  if (x87Word(expected, 8) != x87Word(tested, 8)) text << " x87-tags";
  bool registers = precision == X87_80BIT || info.x87.find("64r") != std::string::npos;
  for (std::uint32_t r = 0; registers && r < 8; ++r) {
    const std::uint8_t* a = expected.x87 + X87_REGISTERS_AT + X87_REGISTER_BYTES * r;
    const std::uint8_t* b = tested.x87 + X87_REGISTERS_AT + X87_REGISTER_BYTES * r;
    std::uint8_t signMask = 0xFF;
    bool nan = (a[9] & 0x7F) == 0x7F && a[8] == 0xFF &&
               ((a[7] & 0x7F) | a[6] | a[5] | a[4] | a[3] | a[2] | a[1] | a[0]) != 0;
    if (precision != X87_80BIT && nan) signMask = 0x7F;
    if (std::memcmp(a, b, 9) != 0 || ((a[9] ^ b[9]) & signMask) != 0) text << " st" << r;
  }
  return text.str();
}

std::string describe(const ProbeRecord& record, TableLayout layout = {}) {
  const bool x87 = layout.x87;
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
  if (x87) {
    text << "\n    x87 cw " << hex(x87Word(record, 0), 4) << " sw " << hex(x87Word(record, 4), 4) << " tw "
         << hex(x87Word(record, 8), 4);
    for (std::uint32_t r = 0; r < 8; ++r) {
      const std::uint8_t* bytes = record.x87 + X87_REGISTERS_AT + X87_REGISTER_BYTES * r;
      text << " st" << r << "=" << hex(bytes[9] << 8 | bytes[8], 4) << ":";
      for (int b = 7; b >= 0; --b) text << hex(bytes[b], 2);
    }
  }
  if (layout.mmx) {
    text << "\n    mmx";
    for (std::uint32_t r = 0; r < MMX_REGISTERS; ++r)
      text << " mm" << r << "=" << hex(static_cast<std::uint32_t>(record.mmx[r] >> 32))
           << hex(static_cast<std::uint32_t>(record.mmx[r]));
  }
  if (layout.xmm) {
    text << "\n    xmm";
    for (std::uint32_t r = 0; r < XMM_REGISTERS; ++r) {
      text << " xmm" << r << "=";
      for (int b = 15; b >= 0; --b) text << hex(record.xmm[16 * r + b], 2);
    }
    text << " mxcsr=" << hex(little32(record.xmm + 16 * XMM_REGISTERS));
  }
  return text.str();
}

// The fields of a case that differ, by the case's rules; empty when it matches. The x87, MMX
// and XMM states are compared for a completed case, and with frameStates for a signalled one
// too: the probe's handler records the frame's.
// An XMM register compared with the sign of a generated NaN left out: where x86 writes its
// default NaN (single 0xFFC00000, double 0xFFF8000000000000) the host may give the same
// value without the sign. Every other NaN keeps its sign.
bool sameXmm(const std::uint8_t* expected, const std::uint8_t* tested) {
  for (int half = 0; half < 16; half += 8) {
    const std::uint32_t eLow = little32(expected + half), eHigh = little32(expected + half + 4);
    const std::uint32_t tLow = little32(tested + half), tHigh = little32(tested + half + 4);
    if (eLow == tLow && eHigh == tHigh) continue;
    if (eLow == 0 && tLow == 0 && eHigh == 0xFFF80000 && tHigh == 0x7FF80000) continue;
    const auto sameSingle = [](std::uint32_t e, std::uint32_t t) {
      return e == t || (e == 0xFFC00000 && t == 0x7FC00000);
    };
    if (!sameSingle(eLow, tLow) || !sameSingle(eHigh, tHigh)) return false;
  }
  return true;
}

std::string differences(const CaseInfo& info, const ProbeRecord& expected, const ProbeRecord& tested,
                        std::uint32_t precision, bool frameStates = false) {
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
  const bool states = expected.outcome == COMPLETED || frameStates;
  if (info.x87 != "-" && states) text << x87Differences(info, expected, tested, precision);
  for (std::uint32_t r = 0; info.mmx && states && r < MMX_REGISTERS; ++r) {
    if (expected.mmx[r] != tested.mmx[r]) text << " mm" << r;
  }
  for (std::uint32_t r = 0; info.xmm && states && r < XMM_REGISTERS; ++r) {
    if (!sameXmm(expected.xmm + 16 * r, tested.xmm + 16 * r)) text << " xmm" << r;
  }
  const std::uint32_t mxcsrAt = 16 * XMM_REGISTERS;
  if (info.xmm && states &&
      ((little32(expected.xmm + mxcsrAt) ^ little32(tested.xmm + mxcsrAt)) & MXCSR_WITHOUT_FLAGS) != 0)
    text << " mxcsr";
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
  ProbeRun(const ProbeImage& image, std::uint32_t recordBytes) : image(image), recordBytes(recordBytes) {
    for (const Segment& segment : image.segments) {
      std::uint32_t first = segment.address & ~(PAGE - 1);
      std::uint32_t pages = (segment.address + segment.memoryBytes - first + PAGE - 1) / PAGE;
      bench.mapSubjectPages(first, pages, PROT_READ | PROT_WRITE);
      std::memcpy(Bench::host(segment.address), image.file.data() + segment.fileOffset, segment.fileBytes);
    }
    bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);  // the probe's mmap2 gets -ENOSYS here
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
    std::uint64_t tag = startTag();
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
      tag = startTag();
    }
    output->assign(reinterpret_cast<const char*>(Bench::host(word(CONTROL + 12))), count() * recordBytes);
    return false;
  }

 private:
  static std::uint32_t word(std::uint32_t address) { return little32(Bench::host(address)); }
  // A thread's first tag: in 80-bit mode under 80-bit precision.
  static std::uint64_t startTag() { return isX87Precision80Bit() ? X86CompatibilityTag::F80 : 0; }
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
  std::uint32_t recordBytes;
  Bench bench;
  SyscallDouble syscalls;
  RecordingMechanism mechanism{true};
  Scoped<bool> interpretOnly{&INTERPRET_ONLY, true};
  ScopedLink<decltype(InterpreterLinks::releaseTurn)> releaseTurn{InterpreterLinks::releaseTurn, &stopStandIn};
};

// Runs the probe `name` under the interpreter and reports every case whose record differs
// from the platform's; a table with x87 states runs under 80-bit precision, and under
// 64-bit-plus precision for the cases that name it.
void checkProbe(const std::string& name) {
  const std::string base = std::string(VEXA_X86PROBE_DIR) + "/" + name;
  std::vector<CaseInfo> cases = readCases(base + ".cases");
  ASSERT_FALSE(cases.empty()) << base << ".cases";
  const TableLayout layout = layoutOf(cases);
  const bool x87 = layout.x87;
  std::vector<ProbeRecord> expected = decodeRecords(readFile(base + ".expected"), cases.size(), layout);
  ASSERT_EQ(expected.size(), cases.size()) << base << ".expected";
  ProbeImage image;
  ASSERT_TRUE(readImage(base, &image)) << base;
  std::vector<std::uint32_t> precisions = {X87_PRECISION_TYPE};
  if (x87) precisions = {X87_80BIT, X87_64BIT_PLUS};
  for (std::uint32_t precision : precisions) {
    SCOPED_TRACE(x87 ? (precision == X87_80BIT ? "80-bit precision" : "64-bit-plus precision") : "");
    Scoped<std::uint32_t> setting(&X87_PRECISION_TYPE, precision);
    std::string output;
    {
      ProbeRun run(image, layout.bytesPerCase());
      ASSERT_TRUE(run.hasControlBlock());
      EXPECT_TRUE(run.run(&output)) << "the probe's own end stopped or never came";
    }
    std::vector<ProbeRecord> tested = decodeRecords(output, cases.size(), layout);
    ASSERT_EQ(tested.size(), cases.size());

    constexpr std::size_t SHOWN = 40;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (!cases[i].comparedUnder(precision)) continue;
      std::string differing = differences(cases[i], expected[i], tested[i], precision);
      if (differing.empty()) continue;
      if (++mismatches > SHOWN) continue;
      ADD_FAILURE() << "case " << i << " \"" << cases[i].name << "\" bytes " << cases[i].bytes << "\n  inputs:   "
                    << cases[i].inputs << "\n  window:   " << cases[i].window << " flags compared "
                    << hex(cases[i].flagMask, 0) << "\n  expected: " << describe(expected[i], layout)
                    << "\n  tested:   " << describe(tested[i], layout) << "\n  differs:  " << differing;
    }
    EXPECT_EQ(mismatches, 0u) << "of " << cases.size() << " cases in " << name;
  }
}

// ---- The translated run ----

// The fields of a case that differ after the translated run: every case is compared as
// under the interpreter, a signal in full with its frame (EIP, the registers, the flags under
// the case's mask and the window, and the x87, MMX and XMM state the frame holds), wherever
// the signal came from: a host fault at a subject access or a signal translated code raises
// itself (UD2, INT3, INTO, BOUND, divide errors, privileged instructions).
std::string translatedDifferences(const CaseInfo& info, const ProbeRecord& expected, const ProbeRecord& tested,
                                  std::uint32_t precision) {
  return differences(info, expected, tested, precision, true);
}

// Runs the probe under the test build that translates every block before its first
// execution (entered through the run glue), beside a daemon of its own, with the shipped
// settings (and `settings`, configuration lines) and the probes' folder as the x86 world; its
// standard output holds the records its own signal handler wrote.
bool runTranslated(const std::string& name, const std::string& settings, std::string* output, std::string* errors) {
  char directory[] = "/tmp/x86probe-translated-XXXXXX";
  if (mkdtemp(directory) == nullptr) return false;
  const std::string out = std::string(directory) + "/out", err = std::string(directory) + "/err";
  const std::string world = VEXA_X86PROBE_DIR;
  const std::string command = std::string(VEXA_WITH_DAEMON) + " --daemon " + VEXA_DAEMON_PATH +
                              " -- sh -c 'printf \"SUBJECT_WORLD_ROOT=%s\\n" + settings + "\" " + world +
                              " >/etc/opt/brannok-vexa/config && cd " + world +
                              " && exec qemu-ppc64 -L /usr/powerpc64-linux-gnu " + VEXA_EARLY_TRANSLATOR + " /" +
                              name + "' >" + out + " 2>" + err + " </dev/null";
  const int status = std::system(command.c_str());
  *output = readFile(out);
  *errors = readFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  rmdir(directory);
  return status == 0;
}

// The probe `name` with every block translated under the configuration lines `extraSettings`,
// compared case by case with the platform's records, the cases whose names start with
// `skipped` (when not empty) left out; an x87 table under the shipped 64-bit-plus precision,
// for the cases that name it.
void checkTranslatedProbe(const std::string& name, const std::string& extraSettings = "",
                          const std::string& skipped = "") {
  const std::string base = std::string(VEXA_X86PROBE_DIR) + "/" + name;
  std::vector<CaseInfo> cases = readCases(base + ".cases");
  ASSERT_FALSE(cases.empty()) << base << ".cases";
  const TableLayout layout = layoutOf(cases);
  std::vector<ProbeRecord> expected = decodeRecords(readFile(base + ".expected"), cases.size(), layout);
  ASSERT_EQ(expected.size(), cases.size()) << base << ".expected";
  std::string output, errors;
  // The SSE and SSE2 switches, off in the shipped settings, are on for the XMM tables.
  const std::string settings = (layout.xmm ? "SSE_ENABLED=Y\\nSSE2_ENABLED=Y\\n" : "") + extraSettings;
  EXPECT_TRUE(runTranslated(name, settings, &output, &errors)) << "the translated run did not end well:\n" << errors;
  std::vector<ProbeRecord> tested = decodeRecords(output, cases.size(), layout);
  ASSERT_EQ(tested.size(), cases.size()) << "the translated run wrote " << output.size() << " bytes\n" << errors;

  constexpr std::size_t SHOWN = 40;
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].comparedUnder(X87_64BIT_PLUS)) continue;
    if (!skipped.empty() && cases[i].name.compare(0, skipped.size(), skipped) == 0) continue;
    std::string differing = translatedDifferences(cases[i], expected[i], tested[i], X87_64BIT_PLUS);
    if (differing.empty()) continue;
    if (++mismatches > SHOWN) continue;
    ADD_FAILURE() << "case " << i << " \"" << cases[i].name << "\" bytes " << cases[i].bytes << "\n  inputs:   "
                  << cases[i].inputs << "\n  expected: " << describe(expected[i], layout)
                  << "\n  tested:   " << describe(tested[i], layout) << "\n  differs:  " << differing;
  }
  EXPECT_EQ(mismatches, 0u) << "of " << cases.size() << " cases in " << name << " after translation";
}

}  // namespace

// The tables, and those whose handlers have not all landed yet (CMakeLists.txt).
using x86probe::tableList;

bool isPending(const std::string& table) {
  for (const std::string& pending : tableList(VEXA_X86PROBE_PENDING)) {
    if (pending == table) return true;
  }
  return false;
}

// The tables of MMX, SSE and SSE2 instructions and of the x87 forms the interpreter stops in
// front of: it leaves each of them to translated code.
bool isTranslatedOnly(const std::string& table) {
  for (const std::string& only : tableList(VEXA_X86PROBE_TRANSLATED_ONLY)) {
    if (only == table) return true;
  }
  return false;
}

bool isTranslationPending(const std::string& table) {
  for (const std::string& pending : tableList(VEXA_X86PROBE_TRANSLATION_PENDING)) {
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
  ASSERT_FALSE(cases.empty());
  std::vector<ProbeRecord> expected = decodeRecords(readFile(base + ".expected"), cases.size(), layoutOf(cases));
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(expected[i].outcome == COMPLETED || expected[i].outcome == SIGNALLED) << "case " << i;
  }
}

// Every case under the interpreter as under the platform. A table whose handlers have not
// all landed is skipped, its cases would stop, unless VEXA_X86PROBE_ALL is set.
TEST_P(X86Probe, TheInterpreterMatchesThePlatform) {
  if (isTranslatedOnly(GetParam())) GTEST_SKIP() << "the interpreter leaves " << GetParam() << " to translated code";
  if (isPending(GetParam()) && std::getenv("VEXA_X86PROBE_ALL") == nullptr) GTEST_SKIP() << "the handlers of " << GetParam() << " have not all landed";
  checkProbe("x86probe_" + GetParam());
}

// Every case with every block translated before it first runs, as under the platform.
// A table whose translation still differs is skipped, unless VEXA_X86PROBE_ALL is set.
TEST_P(X86Probe, TranslatedCodeMatchesThePlatform) {
  if (isTranslationPending(GetParam()) && std::getenv("VEXA_X86PROBE_ALL") == nullptr) {
    GTEST_SKIP() << "the translation of " << GetParam() << " still differs";
  }
  checkTranslatedProbe("x86probe_" + GetParam());
}

// The plain MMX cases on a host without a vector unit (the configuration file turns it off,
// and SSE with it): every MMX node of the classes otherwise lowered to vector code calls its
// helper instead. The cases named "sse ..." need SSE and are left out.
TEST(X86ProbeWithoutVectorUnit, PlainMmxTranslatedMatchesThePlatform) {
  if (isTranslationPending("mmx") && std::getenv("VEXA_X86PROBE_ALL") == nullptr) {
    GTEST_SKIP() << "the translation of mmx still differs";
  }
  checkTranslatedProbe("x86probe_mmx", "BE_TARSEL_VMX=n\\nSSE_ENABLED=n\\nSSE2_ENABLED=n\\n", "sse ");
}

INSTANTIATE_TEST_SUITE_P(Tables, X86Probe, ::testing::ValuesIn(tableList(VEXA_X86PROBE_TABLES)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
