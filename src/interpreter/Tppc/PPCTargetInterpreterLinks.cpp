/*
 * Points the replaceable barrier hook at a routine that picks the host instruction by whether a
 * store came before it.
 */
#include "interpreter/Tppc/PPCTargetInterpreterLinks.h"

#include "utilities/Tlinux/HostInstructionStubs.h"

namespace {

void barrierAfterRedirectedAccess(bool afterStore) {
  if (afterStore) {
    hostLwsync();
  } else {
    hostIsync();
  }
}

}  // namespace

namespace PPCTargetInterpreterLinks {

void (*redirectedAccessBarrier)(bool afterStore) = &barrierAfterRedirectedAccess;

}  // namespace PPCTargetInterpreterLinks
