/*
 * Sets the starting values of the translator's switches by plain assignment, so whatever runs
 * later wins. The shipped values go first, the interim settings may replace them, and the optional
 * build hook has the last word within this step. The switches are globals shared with the front
 * end, the code generator and the run loop, which read them directly.
 */
#include "translationController/common/EditionDefaults.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "interpreter/common/TranslationThreshold.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationController/common/TranslatorConfig.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/common/LockBackoff.h"

namespace {

// X87_PRECISION_TYPE's "80BIT": the C library's pow, exp, log and their kin keep their
// intermediates on the x87 stack and give x86's results only with 80-bit registers.
constexpr std::uint32_t X87_PRECISION_80BIT = 1;
// The unrestricted source: the shipped world root may be set whatever its record allows.
constexpr int UNRESTRICTED_SOURCE = 0;

}  // namespace

// Needs translatorConfig to be set already: the world root is written through it without a null
// test, while the other values go straight to their globals.
void applyShippedDefaults() {
  // The count-block core compares this with TRIGGER_THRESHOLD minus the block's counter plus the
  // interpreter's own count. With 4500 below, a counter of 4495 and an interpreted count of 5 give
  // 5 + 5 = 10, and the block is translated.
  TRANSLATION_THRESHOLD = 10;
  TRIGGER_THRESHOLD = 4500;
  EXECUTION_THRESHOLD = 100;
  GROUP_BLOCKS_MAX_MEMBERS = 50;
  MAX_SUBJECT_INSTRS_PER_BLOCK = 200;
  FE_EXTENDED_BLOCK = true;
  FE_OPT_FLAGS = true;
  FE_OPT_REGS = false;
  FE_ENABLE_LEAVE_STATE_FALLBACK = true;
  FU_PROC_MS_TIMEOUT = 2000;
  FE_80BIT_IR = true;
  armageddonMode = 0;
  SINGLE_PARTITION = false;
  // Combined with FE_EXTENDED_BLOCK and GROUP_BLOCK when a volatile partition gets self-checking
  // code: extended blocks are then off (true && false), while group blocks stay as GROUP_BLOCK has
  // them.
  SELF_CHECKING_CODE_ALLOWS_EB = false;
  SELF_CHECKING_CODE_ALLOWS_GB = true;
  SELF_CHECKING_CODE_MODIFYING_THREAD_YIELDS = true;
  IR_MODIFIER_BB = true;
  IR_MODIFIER_GB = true;
  FE_X87_FAST_STSW = true;
  FE_ENABLE_SEGMENT_LIMIT_CHECKING = false;
  X87_LAZY_FSTSW_AX = true;
  ALLOW_SHARED_CACHE_BUILDS = true;
  ALLOW_SHARED_CACHE_USAGE = true;
  SBC_CACHE_METHOD = 3;
  LOAD_BLOCKSTORES_IN_ADVANCE = true;
  MAP_MSC_REGIONS_ON_DEMAND = true;
  // 250 times 0x100000.
  MAX_VOLATILE_BLOCKSTORE_SIZE = 0xFA00000;
  // Through the front, so that the switch's string functor owns the copy.
  translatorConfig->set("SUBJECT_WORLD_ROOT", "/i386", UNRESTRICTED_SOURCE);
  DYNAMIC_PRECISE_EXCEPTIONS = true;
  X87_PRECISION_TYPE = X87_PRECISION_80BIT;
  X87_FILD_MODE = 0;
  LOAD_STORE_ALIASING_MAX_SHIFTS = 2;
  X87_80BIT_CONST_TO_DOUBLE_MODE = 2;
  DEAD_CODE_ELIMINATION_LEVEL = 2;
  LOAD_STORE_COMPLEX_ALIASING = false;
  LOAD_STORE_ALIASING_SAL = false;
  PE_CODE_REDUCTION = false;
  PARTIAL_DEAD_CODE_NCB = 1;
  PARTIAL_DEAD_CODE_CJ = 1;
  // Stays on through the later aliasing fix-up because LAL, LAS and SAS below are on; that fix-up
  // clears it only when no refinement is left.
  LOAD_STORE_ALIASING = true;
  LOAD_STORE_ALIASING_LAL = true;
  LOAD_STORE_ALIASING_LAS = true;
  LOAD_STORE_ALIASING_SAS = true;
  NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING = 1000;
  JXD_HINTS = true;
  THREADS_ALLOWED_IN_AFFINITY_MODE = 3;
  MEMORY_CONSISTENCY_MODE = 0;
  DYNAMIC_MEMORY_CONSISTENCY = true;
  ALLOW_EXCLUSIVE_MODE = true;
  X86_INTERPRETER_TURBO = true;
  SYNC_ON_STACK_ACCESSES = false;
  NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS = 1000;
  MERGE_PASSWD_FILES = true;
  partitionSyncMode = false;
}

// Null is a constant initialiser, so it is in place before dynamic initialisers run and cannot
// overwrite a pointer that one of them stores here.
void (*applyBuildDefaults)() = nullptr;

void applyEditionDefaults() {
  applyShippedDefaults();
  applyInterimDefaults();
  if (applyBuildDefaults != nullptr) applyBuildDefaults();
}
