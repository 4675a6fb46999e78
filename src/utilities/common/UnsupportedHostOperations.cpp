/*
 * Each function goes straight to reportInternalError without looking at its arguments; the values
 * returned after it only satisfy the signatures and carry no result.
 */
#include "utilities/common/UnsupportedHostOperations.h"

#include "errorManager/jx/common/Report.h"

int targetClone(int (*)(void*), void*, int, void*) {
  reportInternalError("not supported for this OS");
  return -1;
}

void setTLSPointer(void*) { reportInternalError("not supported for this combination"); }

void* obtainTLSPointer() {
  reportInternalError("not supported for this combination");
  return nullptr;
}

void obtainTLSPointersToIDs(int**, int**) { reportInternalError("not supported for this combination"); }
