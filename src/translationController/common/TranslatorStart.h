#pragma once

#include <cstdint>

#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class ThreadContext;

// The translator's start, from main's arguments to the first thread's run loop, one
// operation per step, in this order:
//  1 configuration (with the daemon link's and the cache settings' connections),
//  2 glue byte swap, 3 generation controller, 4 register-name map, 5 managers,
//  6 subject debug manager, 7 subject machine state, 8 the entry state into the restart
//  record, 9 subjectStarted, 10 page-size constants, 11 shared caches, 12 hints,
//  13 memory-consistency control, 14 initial partitions, 15 program mask, 16 run loop,
//  17 (the loop left with 1) the first thread's context removed.
// The managers come into being in createManagers' order: signal manager, thread manager,
// first context, repository, process emulation, exception mechanism, alternate signal
// stack, code manager, translation lock, IR pools, back end.
class TranslatorStart {
 public:
  virtual ~TranslatorStart() = default;

  // Returns once the first thread's run loop was left with 1.
  void run(int argc, char** argv, char** envp);
  // The managers; the first thread's context.
  ThreadContext* createManagers();

 protected:
  virtual void configure(int argc, char** argv, char** envp);
  virtual void swapGlue();
  virtual void initialiseGenerationController();
  virtual void validateRegisterNames();
  virtual void createDebugManager();
  virtual SubjectExecutionState initialiseSubjectMachineState(ThreadContext* context);
  virtual void recordInitialState(ThreadContext* context, SubjectExecutionState state);
  virtual void markSubjectStarted();
  virtual void initialisePageSize();
  virtual void prepareCaches(ThreadContext* context);
  virtual void applyHints(ThreadContext* context);
  // A core limit above zero: faults in translated code are exact from the first block on.
  virtual void raisePrecisionForCores(ThreadContext* context);
  virtual void startMemoryConsistencyControl(ThreadContext* context);
  virtual void loadInitialPartitions(ThreadContext* context, SubjectAddress entry);
  virtual void initialiseProgramMask(ThreadContext* context);
  virtual int enterRunLoop(ThreadContext* context);
  virtual void removeFirstContext(ThreadContext* context);

  virtual void createSignalManager();
  virtual void createThreadManager();
  virtual ThreadContext* createFirstContext();
  virtual void createRepository();
  virtual void createProcessEmulation();
  virtual void createExceptionMechanism();
  virtual void useAlternateSignalStack(ThreadContext* context);
  virtual void createCodeManager();
  virtual void initialiseTranslationLock();
  virtual void createScopeManager();
  virtual void createBackEnd();
};

// The program's body after the placement check: the process emulation's start hook,
// which runs startTranslator; should that ever return, the internal error "Fatal error".
int runTranslatorProgram(int argc, char** argv, char** envp);

// The entries of the lower floors' links tables that only a started translator can
// answer: the daemon link's, the host-signal dispatch to the exception mechanism, the
// code size the memory-usage monitor reads, and the translator's cache settings.
void connectStartupLinks();

// The whole start for main's three arguments; returns 1 when the first thread's run loop
// was left with 1.
int startTranslator(int argc, char** argv, char** envp);

// The hints of this program as the daemon keeps them, applied (JXD_HINTS on only):
// type 0, read as signed, above 0 and with DYNAMIC_PRECISE_EXCEPTIONS on, becomes
// partitionManagerMode through the precise mechanism; type 1 becomes the
// memory-consistency mode word with DYNAMIC_MEMORY_CONSISTENCY on; type 2 always sets
// partitionSyncMode (absent reads as 0). The map is freed.
void applyStartHints(ThreadContext* context, HintMap* hints);

// Hint types.
constexpr unsigned int HINT_PARTITION_MANAGER_MODE = 0;
constexpr unsigned int HINT_MEMORY_CONSISTENCY_MODE = 1;
constexpr unsigned int HINT_PARTITION_SYNC_MODE = 2;
constexpr std::uint32_t HINT_MAP_BUCKETS = 73;
