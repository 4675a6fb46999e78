// The builders of the x86 front end that are written by hand: the illegal instruction and
// its kin, CPUID, NOP, the byte and moffs forms of MOV, and the flag instructions whose
// effect is known while the block is translated.
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/operands/X86IROperandHandler.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

void X86VoskIRDelegate::irIllegal(Record* record) {
  Expression* start = GenericExpressionInterfaceIRMkI::constant32(ir(), static_cast<std::int32_t>(record->start));
  dataManagement->storeRegister(REG_TEMP1, start);
  record->segmentUse = 1;
  dataManagement->plantSubstituteCall(&subst_IllegalInst, record);
}

void X86VoskIRDelegate::irUd2(OH_BaseClass32* handler) { irIllegal(handler->instruction); }

void X86VoskIRDelegate::irCpuid(OH_BaseClass32* handler) {
  dataManagement->plantSubstituteCall(&subst_Cpuid, handler->instruction);
}

void X86VoskIRDelegate::irNop(OH_BaseClass32*) {}

void X86VoskIRDelegate::irMov(OH_BaseClass32* handler) { handler->setValue(handler->getValue()); }

void X86VoskIRDelegate::irStc(OH_BaseClass32*) { flagManagement->recordOperandlessEntry(lazykind::STC); }

void X86VoskIRDelegate::irClc(OH_BaseClass32*) { flagManagement->recordOperandlessEntry(lazykind::CLC); }

void X86VoskIRDelegate::irCmc(OH_BaseClass32*) { flagManagement->recordOperandlessEntry(lazykind::CMC); }

void X86VoskIRDelegate::irStd(OH_BaseClass32*) { *currentTag |= X86CompatibilityTag::DIRECTION; }

void X86VoskIRDelegate::irCld(OH_BaseClass32*) { *currentTag &= ~X86CompatibilityTag::DIRECTION; }
