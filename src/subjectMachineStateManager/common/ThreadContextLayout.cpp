// The layout that translated code, the run glue and the exit stubs rely on, checked
// against the host's types. The assembly takes its offsets from the compiler's layout
// (translationDataManager/glueLayout/GlueOffsets.probe).
#include <ucontext.h>

#include <csetjmp>
#include <csignal>
#include <cstddef>

#include "subjectMachineStateManager/common/ThreadContext.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

static_assert(sizeof(sigjmp_buf) == 656, "host sigjmp_buf");
static_assert(sizeof(ucontext_t) == 1440, "host ucontext_t");
static_assert(sizeof(siginfo_t) == 128, "host siginfo_t");
static_assert(sizeof(sigset_t) == 128, "host sigset_t");
static_assert(sizeof(struct sigaction) == 152, "host sigaction record");
static_assert(sizeof(stack_t) == 24, "host stack_t");

static_assert(offsetof(ThreadContext, registers) == 0, "the register file comes first");
static_assert(offsetof(ThreadContext, spillArea) == 4 * LAST_VALUE_RegisterID, "spill slot n is word n");
static_assert(offsetof(ThreadContext, spillArea) == 1224, "spill area");
static_assert(sizeof(SubjectExecutionState) == 16, "tag and address");

// The fields of the base keep their order in the derived object.
static_assert(offsetof(ThreadContext, inTranslator) < offsetof(ThreadContext, xmmArea), "field order");
static_assert(offsetof(ThreadContext, xmmArea) < offsetof(ThreadContext, argvManager), "base before derived");
