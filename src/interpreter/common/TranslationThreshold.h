#pragma once

#include <cstdint>

// How often a block start is reached in the interpreter before it is handed to
// translation; 0 hands every block to translation at once.
extern std::uint32_t TRANSLATION_THRESHOLD;
