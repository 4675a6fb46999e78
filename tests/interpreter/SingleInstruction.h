// A fixture that runs one x86 instruction at a time through the interpreter's own decoder
// instances and delegate, on the bench's subject pages: code, a stack page with an
// unmapped page above it, and data pages.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace singleinstruction {

constexpr std::uint32_t CODE = 0x25000000;  // 17 pages: a 16-bit segment based here fits
constexpr std::uint32_t CODE_PAGES = 17;
constexpr std::uint32_t STACK = 0x25100000;           // 16 pages
constexpr std::uint32_t STACK_TOP = STACK + 0x10000;  // PROT_NONE page
constexpr std::uint32_t DATA = 0x25200000;            // 16 pages
constexpr std::uint32_t DATA_END = DATA + 0x10000;    // PROT_NONE page

constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7;

typedef X86NInstruction<InstructionFetchBuffer> Record;

class SingleInstruction : public ::testing::Test {
 protected:
  SingleInstruction() {
    bench.mapSubjectPages(CODE, CODE_PAGES, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(STACK, 16, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(STACK_TOP, 1, PROT_NONE);
    bench.mapSubjectPages(DATA, 16, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(DATA_END, 1, PROT_NONE);
    interpreter()->runningTag = 0;
    writeStartWords();
  }

  // The register words the fixture starts with: the descriptor tables, CS and ESP. A test
  // that changes the register byte order writes them again in the new order.
  void writeStartWords() {
    writeRegister64(bench.context->registers, REG_GDTR, reinterpret_cast<std::uint64_t>(bench.context->gdt));
    writeRegister64(bench.context->registers, REG_LDTR, reinterpret_cast<std::uint64_t>(ldt.data()));
    bench.setWord(REG_CS, 0x23);
    bench.setWord(ESP, STACK + 0x800);
  }

  X86VoskInterpreter* interpreter() { return bench.interpreter; }
  std::uint32_t eip() { return bench.state()->eip; }
  std::uint64_t& tag() { return interpreter()->runningTag; }

  // Runs the instruction at linear address `at` under the current tag; true when it left
  // through the run loop's restart point.
  bool run(const std::vector<std::uint8_t>& bytes, std::uint32_t at = CODE) {
    return bench.runInstruction(bytes, at, &record, &restartedAt);
  }
  // The same with the bench's SIGSEGV catcher: what faulted, if anything.
  interpbench::FaultRecord runCatching(const std::vector<std::uint8_t>& bytes, std::uint32_t at = CODE) {
    return bench.catchFault([&] { run(bytes, at); });
  }

  // A code segment based at `base` (EIPs relative to it); the same for other segments.
  void useCodeBase(std::uint32_t base) {
    tag() |= X86CompatibilityTag::CS_BASE;
    interpreter()->codeSegmentBase = base;
    bench.setWord(REG_CS_BASE, base);
  }
  void useSegmentBase(std::uint32_t segment, std::uint32_t base) {
    if (segment < 4) tag() |= 1ull << (44 + segment);
    bench.setWord(REG_ES_BASE + segment, base);
  }

  void setLdtEntry(std::uint32_t index, std::uint32_t base, std::uint32_t limit, std::uint32_t flags) {
    Bench::setDescriptor(&ldt[4 * index], index, base, limit, flags);
  }

  // Subject memory, little-endian.
  static void put(std::uint32_t at, std::uint32_t value, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) Bench::host(at)[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  static std::uint32_t get(std::uint32_t at, std::uint32_t bytes) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(Bench::host(at)[i]) << (8 * i);
    return value;
  }
  static void put32(std::uint32_t at, std::uint32_t value) { put(at, value, 4); }
  static void put16(std::uint32_t at, std::uint32_t value) { put(at, value, 2); }
  static std::uint32_t get32(std::uint32_t at) { return get(at, 4); }
  static std::uint32_t get16(std::uint32_t at) { return get(at, 2); }

  // The six arithmetic flag words, OF SF ZF AF PF CF.
  void setFlags(std::uint32_t of, std::uint32_t sf, std::uint32_t zf, std::uint32_t af, std::uint32_t pf,
                std::uint32_t cf) {
    const std::uint32_t values[] = {of, sf, zf, af, pf, cf};
    for (std::uint32_t i = 0; i < 6; ++i) bench.setWord(REG_OF + i, values[i]);
  }
  std::vector<std::uint32_t> flags() {
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < 6; ++i) words.push_back(bench.word(REG_OF + i));
    return words;
  }

  typedef interpbench::Bench Bench;
  Bench bench;
  std::vector<std::uint32_t> ldt = std::vector<std::uint32_t>(4 * 8192, 0);
  Record* record = nullptr;
  SubjectExecutionState restartedAt;
};

}  // namespace singleinstruction
