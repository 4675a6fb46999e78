#pragma once

#include <cstdint>

class BackEnd;

// The arguments of one call from translated code, collected before BackEnd::call plants
// it: the n-th general argument goes to r(3+n), the n-th floating-point one to f(1+n).
// setParameters emits the moves that put every argument in place without overwriting a
// register a later move still reads, and empties the list. The back end owns one.
class ParameterList {
 public:
  enum ParameterKind : std::int32_t {
    NO_ENTRY = 0,
    GENERAL_REGISTER = 1,
    FLOAT_REGISTER = 2,
    GENERAL_IMMEDIATE = 3,
    FLOAT_IMMEDIATE = 4,
  };
  struct Entry {
    std::int32_t kind;
    std::int32_t gprTarget;
    std::int32_t fprTarget;
    std::int32_t gprSource;
    std::int32_t fprSource;
    std::uint64_t immediate;
    double floatImmediate;
  };
  static constexpr int MAX_ENTRIES = 8;
  // Busy flags exist for r0-r13 and f0-f13: the argument registers and every scratch
  // register the moves may take lie there.
  static constexpr int TRACKED_REGISTERS = 14;
  static constexpr std::int32_t FIRST_GPR_ARGUMENT = 3;
  static constexpr std::int32_t FIRST_FPR_ARGUMENT = 32 + 1;

  explicit ParameterList(BackEnd* owner = nullptr);

  void addRegisterParameter(std::int32_t source);
  void addImmediateParameter(std::uint64_t value);
  // source is a floating-point register number (0-31).
  void addFloatRegisterParameter(std::int32_t source);
  void addFloatImmediateParameter(double value);
  // Emits the moves at the current position and returns the list to its reset state.
  void setParameters();

  BackEnd* owner;
  void* bufferHolder;
  std::int32_t gprCount;
  std::int32_t fprCount;
  std::uint16_t nextGpr;
  std::uint16_t nextFpr;
  Entry gpr[MAX_ENTRIES];
  Entry fpr[MAX_ENTRIES];
  bool gprBusy[TRACKED_REGISTERS];
  bool fprBusy[TRACKED_REGISTERS];

 private:
  void reset();
  Entry& nextEntry(Entry* entries, std::int32_t count);
  // One register bank's view of the entries: its busy flags, the entry fields of its target
  // and source, its register kind and its move instruction (to, from).
  struct Bank {
    bool* busy;
    std::int32_t Entry::*target;
    std::int32_t Entry::*source;
    std::int32_t registerKind;
    std::uint32_t (*move)(std::uint32_t to, std::uint32_t from);
  };
  void emitMoves(Entry* entries, const Bank& bank);
  static bool isReserved(const Bank& bank, std::int32_t r);
  // Whether an entry from index `from` on still reads register r.
  static bool readLater(const Entry* entries, int from, std::int32_t r, const Bank& bank);
};
