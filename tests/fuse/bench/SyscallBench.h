#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// The in-process system-call handler bench: a real thread context with the i386
// conventions, subject areas recorded in the area list and committed through the memory
// mapper at fixed low addresses, EAX..EBP loaded, the call dispatched, then EAX, the error
// flag and subject memory read back.
namespace syscallbench {

// What one call gave: EAX after the conventions wrote it, and the handler's result with
// the error flag as it left them.
struct Outcome {
  std::uint32_t eax = 0;
  std::int64_t value = 0;
  bool error = false;

  std::int32_t signedEax() const { return static_cast<std::int32_t>(eax); }
  // A failure with that errno.
  bool failedWith(int number) const { return error && value == number; }
};

class Bench {
 public:
  Bench();
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  ThreadContext* context;
  SubjectConventions conventions;

  // A subject area at `start` (fixed, low, must be free): recorded in the area list with
  // the rights and, unless recordOnly, committed through the mapper (writable host pages
  // whatever the rights, so the bench can fill them). Released by the destructor.
  void mapSubject(std::uint32_t start, std::uint32_t length, bool read, bool write, bool execute = false,
                  bool recordOnly = false);

  // Loads EAX with the number and EBX, ECX, EDX, ESI, EDI, EBP with the arguments (the rest
  // 0), enters the call as the conventions do (orig_eax, EAX -38) and runs it through the
  // dispatcher's rows and the conventions' hand-over.
  Outcome call(std::uint32_t number, std::initializer_list<std::uint32_t> arguments = {});
  // The same through SyscallHandler::dispatchSyscall alone: EAX afterwards.
  std::uint32_t dispatch(std::uint32_t number, std::initializer_list<std::uint32_t> arguments = {});

  // The same on another thread's context (its registers loaded, the call run there).
  static Outcome callOn(ThreadContext* context, std::uint32_t number,
                        std::initializer_list<std::uint32_t> arguments = {});
  static std::uint32_t dispatchOn(ThreadContext* context, std::uint32_t number,
                                  std::initializer_list<std::uint32_t> arguments = {});

  // A thread manager of the bench's, installed as theThreadManager for the bench's life,
  // with the bench's context registered under the calling thread's id.
  void registerWithThreadManager();
  CommonThreadManager* threadManager = nullptr;

  // Register words in the run byte order.
  std::uint32_t reg(RegisterID id) const;
  void setReg(RegisterID id, std::uint32_t value);

  // Subject memory, little-endian words and raw bytes.
  static std::uint32_t load32(std::uint32_t address);
  static void store32(std::uint32_t address, std::uint32_t value);
  static std::vector<std::uint8_t> loadBytes(std::uint32_t address, std::uint32_t count);
  static void storeBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  static void fill(std::uint32_t address, std::uint32_t count, std::uint8_t value);

 private:
  static void loadCall(ThreadContext* context, std::uint32_t number, std::initializer_list<std::uint32_t> arguments);

  struct Mapping {
    std::uint32_t start;
    std::uint32_t length;
    bool committed;
  };
  std::vector<Mapping> mappings;
  SubjectConventions* savedConventions;
  CommonThreadManager* savedThreadManager;
  std::uint32_t savedLineSize;
};

}  // namespace syscallbench
