#pragma once

#include <cstdint>

// Switches of the generation controller that other parts read. Each holds its
// compiled-in value until the configuration sets it.

// Executions of a translated block before it becomes a group-block candidate; the
// configuration turns a negative value into 0x7FFFFFFF.
extern std::int32_t TRIGGER_THRESHOLD;
// Group blocks may be built for self-checking code.
extern bool SELF_CHECKING_CODE_ALLOWS_GB;
// Extended blocks may be built for self-checking code.
extern bool SELF_CHECKING_CODE_ALLOWS_EB;
