/*
 * Gives a process table's rows the names reported by each process's own translator. The
 * constructor takes one snapshot of the translated pids, and writeProcessName tests each pid
 * against it, asking the translator through ProcPeerExchange only on a match. A process that
 * starts after the snapshot counts as not translated.
 */
#include "fuse/syscalls-Slinux/ProcessNameLookup.h"

#include <cstring>
#include <string>

#include "fuse/syscalls-Slinux/ProcPeerExchange.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/TextFileBuffer.h"

// The constructor calls through this pointer, so a replacement takes effect only for objects made
// afterwards.
Lite_Array<int>* (*ProcessNameLookup::listTranslatedProcesses)(ThreadContext*) = &ProcessNameLookup::listThroughChannel;

namespace {

// A process name is at most 15 characters with its zero.
constexpr std::size_t NAME_BYTES = 16;
constexpr char UNKNOWN_NAME[] = "[unknown]";

bool holds(const Lite_Array<int>* list, int pid) {
  for (std::uint32_t i = 0; i < list->used; ++i) {
    if ((*list)[i] == pid) return true;
  }
  return false;
}

// The name the translator of pid gives, or "" when it gives none: no reply, an error, or
// an answer without its zero within a process name's 16 bytes.
std::string askName(ThreadContext* context, int pid) {
  if (context == nullptr || context->isListenerThread != 0) return "";
  ProcPassthroughBlock block{};
  block.kind = PROC_REQ_PROCESS_NAME;
  block.pid = static_cast<std::uint32_t>(pid);
  ProcPeerAnswer answer;
  if (!ProcPeerExchange::exchange(context, pid, block, nullptr, &answer) || answer.error) return "";
  // Only bytes that arrived are searched: "bash" with its zero (5 bytes) passes, while 4 bytes
  // without it give "", since building the string would read past the payload.
  const std::size_t span = answer.payload.size() < NAME_BYTES ? answer.payload.size() : NAME_BYTES;
  const unsigned char* name = answer.payload.data();
  if (span == 0 || std::memchr(name, 0, span) == nullptr) return "";
  return reinterpret_cast<const char*>(name);
}

}  // namespace

Lite_Array<int>* ProcessNameLookup::listThroughChannel(ThreadContext* context) {
  // An empty list rather than null, because holds() dereferences it.
  if (context == nullptr || context->serverChannel == nullptr) return new Lite_Array<int>(0);
  return context->serverChannel->buildPidList();
}

// The context must stay declared before translated: members initialise in declaration order, and
// the listing uses it.
ProcessNameLookup::ProcessNameLookup()
    : context(CommonThreadManager::callingThreadsContext()),
      translated(listTranslatedProcesses(context)),
      keptByHost(new Lite_Array<int>(1)) {
  keptByHost->addItem(1);
}

ProcessNameLookup::~ProcessNameLookup() {
  delete translated;
  delete keptByHost;
}

bool ProcessNameLookup::writeProcessName(int pid, TextFileBuffer* text, std::size_t from, std::size_t to,
                                         int alignment) {
  // The translated list is tested first, so a translated pid 1 gets its translator's name.
  if (!holds(translated, pid)) return holds(keptByHost, pid);
  const std::string name = askName(context, pid);
  text->writeFieldAligned(from, to, name.empty() ? UNKNOWN_NAME : name.c_str(), alignment);
  return true;
}
