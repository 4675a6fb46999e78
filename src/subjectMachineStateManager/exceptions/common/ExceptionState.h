#pragma once

#include <ucontext.h>

#include <cstdint>
#include <cstring>

// The host signal context of an interrupted thread (the PowerPC ucontext), which a
// signal handler may read and change before the interrupted code resumes.
struct ExceptionState : public ucontext_t {
  static constexpr unsigned NIP_REGISTER = 32;    // index of NIP among the saved registers
  static constexpr unsigned COUNT_REGISTER = 35;  // index of CTR among the saved registers

  std::uint64_t getGpr(unsigned n) const { return uc_mcontext.gp_regs[n]; }
  void setGpr(unsigned n, std::uint64_t value) { uc_mcontext.gp_regs[n] = value; }
  void setGpr0(std::uint64_t value) { uc_mcontext.gp_regs[0] = value; }
  // The interrupted instruction's address.
  std::uint64_t getNip() const { return uc_mcontext.gp_regs[NIP_REGISTER]; }
  void setNip(std::uint64_t value) { uc_mcontext.gp_regs[NIP_REGISTER] = value; }

  // Floating-point register n as its 64-bit image.
  std::uint64_t getFprBits(unsigned n) const {
    std::uint64_t bits;
    std::memcpy(&bits, &uc_mcontext.fp_regs[n], sizeof bits);
    return bits;
  }

  // Vector register n as 16 bytes in the register's (big-endian) order.
  const unsigned char* getVrBytes(unsigned n) const {
    return reinterpret_cast<const unsigned char*>(uc_mcontext.v_regs->vrregs[n]);
  }
};
