#pragma once

// Thread and TLS operations this host does not provide. Each ends the process with an
// internal error when called (threads are started through the C library here).
int targetClone(int (*function)(void*), void* stack, int flags, void* argument);
void setTLSPointer(void* pointer);
void* obtainTLSPointer();
void obtainTLSPointersToIDs(int** processId, int** threadId);
