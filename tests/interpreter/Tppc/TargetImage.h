#pragma once

#include <ucontext.h>

#include <cstdint>
#include <cstring>

#include "interpreter/Tppc/PPCTargetInterpreterAdapter.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"

namespace ppctest {

// A signal-context image as the kernel lays it out, with its own vector area, interrupted
// at `code`, a small run of instruction words.
struct TargetImage {
  TargetImage() {
    std::memset(&state, 0, sizeof state);
    std::memset(&vectors, 0, sizeof vectors);
    std::memset(code, 0, sizeof code);
    state.uc_mcontext.v_regs = &vectors;
    state.setNip(codeAddress());
  }
  TargetImage(const TargetImage&) = delete;
  TargetImage& operator=(const TargetImage&) = delete;

  std::uint64_t codeAddress() const { return reinterpret_cast<std::uint64_t>(code); }
  void setWord(std::uint32_t word) {
    code[0] = word;
    state.setNip(codeAddress());
  }
  std::uint64_t& gpr(unsigned n) { return state.uc_mcontext.gp_regs[n]; }
  std::uint64_t& msr() { return state.uc_mcontext.gp_regs[33]; }
  std::uint64_t& xer() { return state.uc_mcontext.gp_regs[37]; }
  std::uint64_t& cr() { return state.uc_mcontext.gp_regs[38]; }
  std::uint64_t fpscr() const {
    std::uint64_t bits;
    std::memcpy(&bits, &state.uc_mcontext.fp_regs[32], sizeof bits);
    return bits;
  }
  void setFpscr(std::uint64_t bits) { std::memcpy(&state.uc_mcontext.fp_regs[32], &bits, sizeof bits); }

  ExceptionState state;
  vrregset_t vectors;
  alignas(16) std::uint32_t code[4];
};

// One instruction run through the interface the fault paths hold; gives the stop code.
inline std::uint32_t runOne(TargetImage& image) {
  TargetInterpreter* interpreter = createPPCTargetInterpreter();
  interpreter->run(nullptr, &image.state);
  const std::uint32_t result = interpreter->getResult();
  delete interpreter;
  return result;
}

}  // namespace ppctest
