#pragma once

#include <cstdint>

class ThreadContext;

// The partition manager's full precision: translations keep a fault map, so a fault in
// translated code is taken at its own instruction with every register exact.
constexpr std::uint32_t FULLY_PRECISE_MODE = 63;

// A process whose soft core limit is above zero may end in a core file, which must hold the
// registers of the faulting instruction as an x86 kernel writes them: from then on its new
// translations are made at full precision, as a SIGSEGV handler would ask. Called at start
// and after each change of the process's own core limit; a zero limit changes nothing (the
// precision only rises).
void raisePrecisionForCores(ThreadContext* context);
