#pragma once

#include <cstdint>

#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "irConstructor/Sx86/operands/OperandDescriptor.h"
#include "irManager/common/Expression.h"

class X86DataManagement;
class X86VoskIRDelegate;

// One recorded flag-setting operation: operands A, B, C (null when absent; an operand whose
// status-high flag is set is the high byte of the pending x87 status word and has no
// expression), the operand size in bits and the lazy kind.
struct LazyEntry {
  std::uint32_t statusHigh[3];
  Expression* operands[3];
  std::uint32_t size;
  std::uint8_t kind;
};

class QuarnFlagManagementBase {
 public:
  virtual ~QuarnFlagManagementBase() {}
};

// The flag manager of the IR builders: flag-setting builders record lazy entries; flags,
// conditions, EFLAGS and the x87 condition bits are built only where they are read. A flush
// turns the pending entries into the block's lazy state (the tag's lazy field and the lazy
// words), writing to the flag words only the flags the next kind may leave as they were; a
// block exit leaves the state lazy for the next block, or rectifies it when flag
// optimisation is off.
class QuarnFlagManagement : public QuarnFlagManagementBase {
 public:
  static constexpr std::uint32_t ENTRY_CAPACITY = 16;

  QuarnFlagManagement(X86VoskIRDelegate* delegate, X86DataManagement* dataManagement);

  virtual Expression* readFlag(std::uint32_t flag);
  virtual Expression* readX87ConditionCode(std::uint32_t index);
  virtual Expression* getCondition(std::uint32_t condition);
  virtual void saveLazyState(std::uint32_t unused);
  virtual Expression* buildEflags(std::uint32_t size);
  virtual void setEflags(Expression* value, std::uint32_t size);
  virtual void setX87C1(Expression* value);
  virtual Expression* buildX87StatusWord();
  virtual void setX87StatusWord(Expression* value);
  virtual void commitX87ConditionCodes();
  virtual void commitLazyFstswAx();

  void flushLazyEntries();
  // Appends an entry of the three descriptors' expressions (size from descriptor 0).
  void recordLazyEntry(const OperandDescriptor operands[3], std::uint32_t kind);
  void recordOperandlessEntry(std::uint32_t kind);
  void recordX87Compare(const void* unused, std::uint32_t mode, Expression* first, Expression* second);
  Expression* evaluateFlag(std::uint32_t flag);

  // Per block: no entries, history not started, the current header not decoded.
  void resetForBlock();

  // The decoded header of the current lazy state (the tag holds code 0 for a header outside
  // the code table until the state is rectified).
  struct DecodedHeader {
    X86LazyState::FlagSettingOperationSize header;
    std::uint32_t kind;
    std::uint32_t size;
    std::uint8_t valid;
  };
  const DecodedHeader& currentHeader();

  std::uint8_t historyStarted = 0;
  LazyEntry entries[ENTRY_CAPACITY];
  std::uint32_t entryCount = 0;
  std::uint8_t flagOptimisationOff;
  // The translation settings: entries batched until a flag is read, and a block whose first
  // flag event writes every flag not depending on the lazy state it is entered with.
  std::uint8_t lazyEntryBatching = 1;
  std::uint8_t lazyStateIndependence = 1;
  X86VoskIRDelegate* delegate;
  X86DataManagement* dataManagement;

  DecodedHeader decoded{};

 private:
  void append(const LazyEntry& entry);
  void setHeader(X86LazyState::FlagSettingOperationSize header, std::uint32_t pendingField);
  void materialiseFlags(const bool which[ARITHMETIC_FLAG_COUNT]);
  void writeEntryOperands(const LazyEntry& entry);
  Expression* fusedCondition(std::uint32_t condition);
  Expression* x87StatusTestCondition(std::uint32_t condition);
};
