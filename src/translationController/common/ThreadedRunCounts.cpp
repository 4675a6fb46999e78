/*
 * Counts two kinds of event while at least two subject threads are registered, and reports each as
 * yes or no. The counters are shared by all threads and changed with relaxed atomics, since no
 * other data is published through them. Nothing here tests countThreadedRuns; that is left to the
 * callers.
 */
#include "translationController/common/ThreadedRunCounts.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"

namespace {

std::uint64_t translationsMade = 0;
std::uint64_t translatedEntries = 0;

// A null manager counts as fewer than two threads.
bool twoThreadsLive() { return theThreadManager != nullptr && theThreadManager->getNumberOfThreads() >= 2; }

}  // namespace

void countThreadedTranslation() {
  if (twoThreadsLive()) __atomic_add_fetch(&translationsMade, 1, __ATOMIC_RELAXED);
}

void countThreadedEntry(std::uint64_t code) {
  // The area test takes a lock the host signal handler takes too.
  sigset_t saved;
  // Left unblocked, a signal arriving on this thread during the test could wait for a lock the
  // thread itself holds.
  SignalManagerAboveOS::blockAllSignals(&saved);
  const bool translated = classifyFaultAddress(code) == SPECIAL_TRANSLATED_CODE;
  SignalManagerAboveOS::restoreAllSignals(&saved);
  if (translated && twoThreadsLive()) __atomic_add_fetch(&translatedEntries, 1, __ATOMIC_RELAXED);
}

ThreadedRunCounts threadedRunCounts() {
  // Two separate loads, so the pair is not a snapshot of one moment.
  return {__atomic_load_n(&translationsMade, __ATOMIC_RELAXED), __atomic_load_n(&translatedEntries, __ATOMIC_RELAXED)};
}

void writeThreadedRunCounts() {
  const ThreadedRunCounts counts = threadedRunCounts();
  char text[160];
  // With yes in both places the text is 100 characters, so it fits the buffer and length equals
  // what is stored.
  const int length = std::snprintf(text, sizeof text,
                                   "translations made while two threads lived: %s\n"
                                   "translated code entered while two threads lived: %s\n",
                                   counts.translationsMade != 0 ? "yes" : "no",
                                   counts.translatedEntries != 0 ? "yes" : "no");
  if (length > 0 && ::write(1, text, static_cast<std::size_t>(length)) < 0) return;
}
