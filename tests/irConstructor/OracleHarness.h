#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "IRFrontEndBench.h"
#include "interpreter/Sx86-autogen/MultiplyDivideHandlers.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"

// The front end's oracle: one machine state run through the interpreter bench, and on an
// identical copy turned into IR by decodeBlockToIR (with the instruction limit set to the
// case's instruction count) and run by the reference evaluator. The general registers, EIP
// (the exit's target), a 32-byte data window and the signal or substitute reached are
// compared. Flags join the comparison with the lazy flags, masked as each case says.
namespace oracle {

struct MemoryInput {
  std::uint32_t address;
  std::uint32_t size;  // 1, 2 or 4 bytes, little-endian
  std::uint32_t value;
};

struct OracleCase {
  std::string name;
  std::vector<std::uint8_t> code;
  // RegisterID and value; registers not named keep the fixture's values.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers;
  std::uint64_t tag = 0;
  std::vector<MemoryInput> memory;  // stored after the window is filled
  std::uint32_t window = 0;         // 0: the bench's data page
  std::uint32_t instructions = 1;
  std::uint32_t flagMask = 0;  // the EFLAGS bits the case compares, once flags are compared
  // The x87 state joins the comparison: TOP, the valid bits, C0 to C3, "fpcw", "fpIE" and
  // the valid registers in all their bits, in the model of the tag each run leaves.
  bool x87 = false;
};

// An x87 slot's words into a case's registers: physical register p as a double, or as an
// 80-bit value (significand, then sign and exponent).
void setDoubleSlot(OracleCase* c, std::uint32_t p, std::uint64_t bits);
void setExtendedSlot(OracleCase* c, std::uint32_t p, std::uint16_t signAndExponent, std::uint64_t significand);

// The x86probe table's cases (tests/interpreter/x86probe, through their .cases metadata:
// bytes, register and memory inputs, window, flag mask) whose bytes `select` accepts.
std::vector<OracleCase> probeCases(const std::string& table,
                                   const std::function<bool(const std::vector<std::uint8_t>&)>& select);

// `count` states of the case's code with the general registers (ESP aside) and the window
// drawn from a generator seeded with `seed`.
std::vector<OracleCase> randomStates(const OracleCase& base, std::uint32_t seed, std::uint32_t count);

// The shift table's "fault ... by 1" cases cross from the window into the page after it,
// which the bench maps: neither run faults, and the flags they compare in full include AF,
// which a shift by 1 leaves undefined (the translator's reader gives 1, the interpreter 0).
inline bool crossesIntoTheMappedPage(const std::string& name) {
  return name.find(" fault ") != std::string::npos && name.find(" by 1") != std::string::npos;
}

// What one run ended with.
struct RunResult {
  static constexpr std::uint32_t GENERAL_REGISTERS = 8;
  std::uint32_t registers[GENERAL_REGISTERS];
  std::uint32_t eip = 0;
  std::vector<std::uint8_t> window;
  int signal = 0;                             // SIGILL, SIGSEGV or 0
  std::string raise;                          // the raised record and its states, when one was raised
  X86SubstituteRoutine substitute = nullptr;  // the IR's pending substitute
  std::uint32_t flags = 0;                    // OF, SF, ZF, AF, PF and CF at their EFLAGS bits
  // The x87 state, read where the case compares it.
  struct X87 {
    bool extended = false;
    std::uint32_t top = 0, valid = 0, codes = 0, control = 0, invalid = 0;
    std::uint64_t slots[8][2] = {};  // a double's bits, or the significand and the sign and exponent
  } x87;
};

// The six arithmetic flags a block leaves, made concrete as the thread's rectification
// would with the exit's tag, on a register file in the run byte order.
std::uint32_t rectifiedFlags(const std::vector<std::uint32_t>& registers, std::uint64_t exitTag);
// The x87 state a thread holds with this register file (plain values) and tag.
RunResult::X87 x87State(const std::vector<std::uint32_t>& registers, std::uint64_t tag);

class OracleHarness : public IRFrontEndBench {
 protected:
  // Where the cases' code is placed: inside the bench's code pages, clear of the probe
  // tables' data page at their start.
  static constexpr std::uint32_t ORACLE_CODE = singleinstruction::CODE + 0x8000;

  // What differs between the two runs of c, one line per difference; empty when they agree.
  // A case whose instruction reaches a builder not written yet is left out (empty) and named
  // in standIns, which the test's end prints.
  std::string differences(const OracleCase& c);
  void TearDown() override;
  // The lines of what differs between the interpreter's run and another column's.
  static void compareRuns(std::ostringstream& report, const OracleCase& c, std::uint32_t window,
                          const RunResult& interpreted, const RunResult& other, const char* column);

  // The lines of what differs between two runs' x87 states.
  static void compareX87(std::ostringstream& report, const RunResult::X87& interpreted, const RunResult::X87& other,
                         const char* column);

  std::vector<std::string> standIns;

  // A third column, where a test sets one: the block the IR column evaluated (decoded from
  // the case's entry state), generated into host code and run, filling the result but for the
  // window, which the harness reads afterwards. It is asked only for a case whose IR column
  // took one block's exit without a substitute, a fault or a second block; it returns false
  // where it did not run the case.
  std::function<bool(const OracleCase& c, RunResult* result)> generatedColumn;
  // The cases the third column ran.
  std::size_t generatedRuns = 0;

 private:
  // The segment queries of translated code reach the interpreter's routines on the bench.
  ScopedLink<decltype(FrontEndLinks::segmentAccessRights)> accessRights{FrontEndLinks::segmentAccessRights,
                                                                        &threadInterpreter::segmentAccessRightsOf};
  ScopedLink<decltype(FrontEndLinks::verifySegmentAccess)> verify{FrontEndLinks::verifySegmentAccess,
                                                                  &threadInterpreter::verifySegmentAccessOf};
  ScopedLink<decltype(FrontEndLinks::segmentLimit)> segmentLimit{FrontEndLinks::segmentLimit,
                                                                 &threadInterpreter::segmentLimitOf};
  // The substitutes raise and lock through the interpreter's routines.
  ScopedLink<decltype(FrontEndLinks::raiseSubjectFault)> raiseFault{FrontEndLinks::raiseSubjectFault,
                                                                    &X86VoskInterpreterDelegate::raiseSubjectFaultAt};
  ScopedLink<decltype(FrontEndLinks::raiseKernelFault)> kernelFault{FrontEndLinks::raiseKernelFault,
                                                                    &X86VoskInterpreterDelegate::raiseKernelFaultAt};
  ScopedLink<decltype(FrontEndLinks::raiseSubjectTrap)> raiseTrap{FrontEndLinks::raiseSubjectTrap,
                                                                   &X86VoskInterpreterDelegate::raiseSubjectTrapAt};
  ScopedLink<decltype(FrontEndLinks::raiseDivideError)> divideError{FrontEndLinks::raiseDivideError,
                                                                    &raiseDivideError};
  ScopedLink<decltype(FrontEndLinks::codeAddress)> codeAddress{FrontEndLinks::codeAddress,
                                                               &threadInterpreter::codeAddressOf};
  ScopedLink<decltype(FrontEndLinks::atomicSection)> atomicSection{FrontEndLinks::atomicSection,
                                                                   &threadInterpreter::atomicSectionOf};
};

// The harness under the other byte orders: the register file byte-swapped (mode 2) and
// subject memory accessed in natural order (access mode 1).
class ByteOrderOracle : public OracleHarness {
 protected:
  ByteOrderOracle() : registerFile(&swapMode, SWAP_MODE_SWAPPED), access(&runDataOrder, 1) { writeStartWords(); }

 private:
  interpbench::Scoped<std::uint32_t> registerFile;
  interpbench::Scoped<std::uint32_t> access;
};

}  // namespace oracle
