#pragma once

#include <csignal>

// The host action of the signals the translator catches (installed with SA_SIGINFO and
// SA_ONSTACK). On the daemon-link listener thread an instruction fault (or a SIGTRAP raised
// by the kernel) goes to the crash path and any other signal is ignored. Elsewhere it works
// on a copy of the context: the alignment trap of translated code becomes the SIGSEGV of
// its instruction (SI_KERNEL, no address) and goes on as that; otherwise the fault code is
// normalised, the fault inspector repairs the siginfo or lets the instruction run again, a
// page-crossing store of translated code gets its second chance, and the rest goes to the
// exception mechanism (hostSignalDispatch); the copy is written back and errno kept.
void hostFaultSignalHandler(int signal, siginfo_t* info, void* context);
