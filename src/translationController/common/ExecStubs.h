#pragma once

// While set, the exec-stub cores interpret blocks instead of translating them (set by a
// forced partition evacuation).
inline volatile bool translationSuspended = false;
