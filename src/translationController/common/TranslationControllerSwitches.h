#pragma once

#include <cstdint>

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "memoryManagement/common/MemoryUsageMonitor.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/LockBackoff.h"  // NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING
#include "utilities/config/ConfigHandler.h"

// The translation controller's switches. Each holds its compiled-in value until the
// shipped defaults or the configuration file set it.

// At exit, delete nothing and end with _exit; process exit in the error manager reads it.
using ErrorManagerLinks::FAST_EXIT;
extern bool TEMPLATE_TRANSLATE;  // stored, read by nothing
// INTERPRET_ONLY, INTERPRET_RANGE_START/END, SYNC_ON_STACK_ACCESSES and
// NOSYNC_ON_STACK_ACCESSES_FRAME_SIZE are declared with the run-mode words (the
// interpreter reads them).
extern std::uint32_t TRANSLATE_RANGE_START;   // stored, read by nothing
extern std::uint32_t TRANSLATE_RANGE_END;     // stored, read by nothing
extern bool JXD_HINTS;                        // ask the daemon for persistent hints at start
extern std::int32_t MEMORY_CONSISTENCY_MODE;  // initial memory-consistency mode
extern bool DYNAMIC_MEMORY_CONSISTENCY;       // the memory-consistency mode may rise at run time
extern std::uint32_t THREADS_ALLOWED_IN_AFFINITY_MODE;
extern bool ALLOW_EXCLUSIVE_MODE;                                  // memory-consistency mode 1 may be used
extern std::uint32_t NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS;  // stored, read by nothing
// MEMORY_MONITOR_TRIGGER_RATIO, MEMORY_MONITOR_MEMORY_PER_TARGET_THREAD,
// MEMORY_MONITOR_FIXED_OVERHEAD and MEMORY_MONITOR_TIME_BETWEEN_UPDATES_AND_FLUSHES are
// declared with the memory-usage monitor, which reads them.

// INTERPRET_ONLY_CUSTOM: "name=Y,name=N,...": every pair whose name occurs in the
// subject program's path sets INTERPRET_ONLY from its value; later pairs win.
class InterpretOnlyCustomFunctor : public ConfigHandler::StringConfigDelimFunctor {
 public:
  void handlePair(const char* name, const char* value) override;
};

// The table, in its fixed order, ended by the terminating record.
extern ConfigSwitchRecord translationControllerSwitches[];
