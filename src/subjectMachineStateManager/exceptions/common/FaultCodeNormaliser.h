#pragma once

#include <csignal>

// Some hosts (the user-mode emulator among them) report every SIGSEGV as SEGV_MAPERR. The
// handlers need SEGV_ACCERR for accesses to mapped subject pages: when the host does not
// report it, the normaliser derives it from the subject page map.

// Whether the normaliser rewrites codes; set by probeFaultCodeNormaliser.
extern bool faultCodeNormaliserActive;

// Writes to a read-only page under a temporary SIGSEGV handler and turns the normaliser
// on when the host reports SEGV_MAPERR for it, off when it reports SEGV_ACCERR. Returns
// the setting.
bool probeFaultCodeNormaliser();

// While active, a kernel's SIGSEGV with SEGV_MAPERR at address A becomes SEGV_ACCERR when
// the page of A mod 2^32 is held in address space A >> 32, or when A lies in the
// address-cropping trap region above 4 GiB. Signals sent by a process, and other codes,
// are left alone. Idempotent; never reads DAR or DSISR.
void normaliseFaultCode(siginfo_t* info);
