#pragma once

#include <cstdint>

#include "irConstructor/Sx86/OperandDescriptor.h"
#include "irConstructor/Sx86/X86LazyState.h"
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
// conditions, EFLAGS and the x87 condition bits are built only where they are read.
//
// This form records entries and builds the x87 status word and its lazy FSTSW AX; the
// operations that turn entries into flag values end in an internal error, and a block exit
// drops the pending entries, leaving the tag's lazy field as it was.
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

  // Per block: no entries, history not started.
  void resetForBlock();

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

 private:
  void append(const LazyEntry& entry);
};
