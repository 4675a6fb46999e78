#include "irConstructor/Sx86-autogen/X86VoskIRDelegateStrings.h"

#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86-autogen/X86VoskIRDelegateSystem.h"
#include "irConstructor/Sx86/X86IntegerBuilderSupport.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "x86Decoder/X86PrefixCodes.h"

namespace irstring {

namespace {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef GenericExpressionInterface Nodes;

// Tag bit 5: the block begins with a repeated compare or scan whose count is not zero.
constexpr std::uint64_t REPEATED_STRING_ENTRY = 1ull << 5;
constexpr std::uint32_t ACCUMULATOR = 0, COUNTER = 1, SOURCE_INDEX = 6, DESTINATION_INDEX = 7;
// The operand handlers' descriptors: SCAS keeps its string in descriptor 1, the others their
// destination in 0 and their source in 1.
constexpr std::uint32_t DESTINATION_OPERAND = 0, SOURCE_OPERAND = 1;
// endBlockWithLoop: the count alone decides, and the fall-through leaves tag bit 5 behind.
constexpr std::uint32_t COUNT_ONLY = 0, CLEARS_STRING_ENTRY = 0;

// One string instruction being built.
struct StringSite {
  Delegate* delegate;
  Operands* handler;
  Operands::Record* record;
  X86DataManagement* data;
  IR* ir;
  std::uint32_t bits;  // the element's size

  std::uint32_t bytes() const { return bits / 8; }
  std::uint32_t sizeCode() const { return bits == 8 ? 0 : bits == 16 ? 1 : 2; }
  std::uint32_t sourceSegment() const { return record->hasSegmentOverride() ? record->overrideSegment() : X86_DS; }
  bool down() const { return (data->currentTag & X86CompatibilityTag::DIRECTION) != 0; }

  // CX or ECX, SI or ESI, DI or EDI by the address size, zero-extended.
  Expression* readIndex(std::uint32_t n) const {
    return data->loadSizedGPR(n, record->addressSize, X86DataManagement::ZERO_EXTEND);
  }
  void writeIndex(std::uint32_t n, Expression* value) const { data->storeSizedGPR(n, record->addressSize, value); }
  // The linear address of an index register in a segment.
  Expression* linear(std::uint32_t n, std::uint32_t segment) const {
    record->segmentUse = 1;
    return data->addSegmentBase(readIndex(n), REG_ES + segment);
  }
  // A final linear address back into its index register: the segment's base taken off where
  // addSegmentBase would have added it.
  void writeUnbased(std::uint32_t n, Expression* address, std::uint32_t segment) const {
    Expression* zero = irsystem::constant(delegate, 0);
    if (data->addSegmentBase(zero, REG_ES + segment) != zero)
      address = MkI::sub32(ir, address, data->loadRegister(REG_ES_BASE + segment, X86DataManagement::NO_EXTENSION));
    writeIndex(n, address);
  }
  Expression* accumulator() const {
    return data->loadRegister(Operands::generalRegister(ACCUMULATOR, bits), X86DataManagement::NO_EXTENSION);
  }
  Expression* address(Expression* linearAddress) const { return Nodes::cropAddress(ir, linearAddress, true); }
};

void buildUnrepeated(const StringSite& site, StringOperation operation) {
  Delegate* const delegate = site.delegate;
  Operands* const handler = site.handler;
  const std::uint32_t addressSize = site.record->addressSize;
  switch (operation) {
    case StringOperation::MOVS:
      handler->setValue(handler->getValue());
      delegate->advanceStringIndices(addressSize, site.bytes());
      return;
    case StringOperation::CMPS: {
      handler->decode();
      Expression* destination = site.data->load(handler->operands[DESTINATION_OPERAND].expression, 0, site.bits, 0);
      // The source element less the destination element, as CMP of the two.
      integerbuilders::recordLazyFlags(delegate, handler, destination, handler->getValue(), lazykind::SUB);
      delegate->advanceStringIndices(addressSize, site.bytes());
      return;
    }
    case StringOperation::STOS:
      handler->setValue(handler->getValue());
      delegate->advanceDestinationIndex(addressSize, site.bytes());
      return;
    case StringOperation::LODS:
      handler->setValue(handler->getValue());
      delegate->advanceSourceIndex(addressSize, site.bytes());
      return;
    case StringOperation::SCAS: {
      Expression* element = handler->getValue();
      integerbuilders::recordLazyFlags(delegate, handler, element, site.accumulator(), lazykind::SUB);
      delegate->advanceDestinationIndex(addressSize, site.bytes());
      return;
    }
  }
}

// REP MOVS, STOS and LODS: one node, then the count, the indices and EAX from its results.
void buildRepeatedTransfer(const StringSite& site, StringOperation operation, Expression* count) {
  Operands* const handler = site.handler;
  const std::uint32_t down = site.down() ? 1 : 0;
  Expression* node = nullptr;
  if (operation == StringOperation::MOVS) {
    handler->decode();
    node = Nodes::createStringMoveExpr(site.ir, count, site.address(handler->operands[SOURCE_OPERAND].expression),
                                       site.address(handler->operands[DESTINATION_OPERAND].expression), down,
                                       site.sizeCode());
    site.writeUnbased(SOURCE_INDEX, node->getResult(1), site.sourceSegment());
    site.writeUnbased(DESTINATION_INDEX, node->getResult(2), X86_ES);
  } else if (operation == StringOperation::STOS) {
    node = Nodes::createStringStoreExpr(site.ir, count, site.address(site.linear(DESTINATION_INDEX, X86_ES)),
                                        site.accumulator(), down, site.sizeCode());
    site.writeUnbased(DESTINATION_INDEX, node->getResult(1), X86_ES);
  } else {
    Expression* eax = site.data->loadRegister(REG_EAX, X86DataManagement::NO_EXTENSION);
    node = Nodes::createStringLodsExpr(site.ir, count, site.address(site.linear(SOURCE_INDEX, site.sourceSegment())),
                                       eax, down, site.sizeCode());
    site.writeUnbased(SOURCE_INDEX, node->getResult(1), site.sourceSegment());
    site.data->storeRegister(REG_EAX, node->getResult(2));
  }
  site.writeIndex(COUNTER, node->getResult(0));
}

// REP CMPS and SCAS in the block that begins with them (the count known not to be zero).
void buildRepeatedComparison(const StringSite& site, StringOperation operation, Expression* count) {
  Operands* const handler = site.handler;
  const std::uint32_t down = site.down() ? 1 : 0;
  // F2 and F3 together repeat while equal, as F3 last does on x86 and as the interpreter
  // takes them in either order.
  const std::uint32_t whileNotEqual =
      (site.record->prefixes & (x86prefix::REPNE | x86prefix::REP)) == x86prefix::REPNE ? 1 : 0;
  handler->decode();
  if (operation == StringOperation::CMPS) {
    Expression* node = Nodes::createStringCompareExpr(
        site.ir, count, site.address(handler->operands[DESTINATION_OPERAND].expression),
        site.address(handler->operands[SOURCE_OPERAND].expression), down, whileNotEqual, site.sizeCode());
    site.writeIndex(COUNTER, node->getResult(0));
    site.writeUnbased(DESTINATION_INDEX, node->getResult(1), X86_ES);
    site.writeUnbased(SOURCE_INDEX, node->getResult(3), site.sourceSegment());
    integerbuilders::recordLazyFlags(site.delegate, handler, node->getResult(2), node->getResult(4), lazykind::SUB);
  } else {
    Expression* accumulator = site.accumulator();
    Expression* operand = site.bits == 32 ? Nodes::cropAddress(site.ir, accumulator, false)
                                          : MkI::andImm32(site.ir, accumulator, site.bits == 8 ? 0xFF : 0xFFFF);
    // SCAS keeps its string in the source descriptor.
    Expression* node =
        Nodes::createStringScanExpr(site.ir, count, site.address(handler->operands[SOURCE_OPERAND].expression), operand,
                                    down, whileNotEqual, site.sizeCode());
    site.writeIndex(COUNTER, node->getResult(0));
    site.writeUnbased(DESTINATION_INDEX, node->getResult(1), X86_ES);
    integerbuilders::recordLazyFlags(site.delegate, handler, node->getResult(2), accumulator, lazykind::SUB);
  }
  *site.delegate->currentTag &= ~REPEATED_STRING_ENTRY;
}

}  // namespace

void buildString(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, StringOperation operation) {
  StringSite site{
      delegate, handler, handler->instruction, delegate->dataManagement, delegate->ir(), handler->getSourceSize()};
  Operands::Record* record = site.record;
  if ((record->prefixes & (x86prefix::REP | x86prefix::REPNE)) == 0) return buildUnrepeated(site, operation);
  Expression* counter = site.readIndex(COUNTER);
  const bool comparison = operation == StringOperation::CMPS || operation == StringOperation::SCAS;
  if (comparison && (*delegate->currentTag & REPEATED_STRING_ENTRY) == 0) {
    if (folding::isConstant(counter)) {
      // A count known now needs no block of its own: zero does nothing at all.
      if (folding::immediate(counter) == 0) return;
    } else {
      *delegate->currentTag |= REPEATED_STRING_ENTRY;
      site.data->endBlockWithLoop(record, irsystem::constant(delegate, record->start),
                                  irsystem::constant(delegate, record->cursor), COUNT_ONLY,
                                  record->addressSize == X86_ADDRESS_SIZE_16 ? 16 : 32, false, CLEARS_STRING_ENTRY);
      return;
    }
  }
  site.data->recordFaultPoint();
  Expression* count = Nodes::cropAddress(site.ir, counter, false);
  if (comparison)
    buildRepeatedComparison(site, operation, count);
  else
    buildRepeatedTransfer(site, operation, count);
}

}  // namespace irstring
