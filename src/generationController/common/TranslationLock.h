#pragma once

#include "translationDataManager/blockManagement/TranslationLockWord.h"
#include "utilities/common/StaticLock.h"

class BaseThreadContext;

// translationLock, which serialises translation and the generation controller, is defined
// with the blocks (TranslationLockWord.h).

// The translation's locks around a fork, in their order: the interpreter's atomic lock,
// the translation lock and the code-manager lock (waiting for it gives up the thread's
// partition and asks for a restart); released the other way round. The thread manager
// reaches them through its links.
void acquireTranslationLocksBeforeFork(BaseThreadContext* context);
void releaseTranslationLocksAfterFork(BaseThreadContext* context);
// The calling thread (context) holds translationLock.
bool holdsTranslationLock(BaseThreadContext* context);
