#pragma once

class ThreadContext;

// The process emulation's parts of each thread context (its descriptor table and ptrace
// state), which the machine state makes, shares, copies and releases through its links.
namespace threadProcessParts {

void createParts(ThreadContext* context);
// A new thread shares its parent's table.
void shareDescriptors(ThreadContext* context, ThreadContext* parent);
// A new process gets a copy of its parent's table.
void copyDescriptors(ThreadContext* context, ThreadContext* parent);
void releaseParts(ThreadContext* context);
void lockDescriptors(ThreadContext* context);
void unlockDescriptors(ThreadContext* context);

}  // namespace threadProcessParts
