#pragma once

#include <cstddef>
#include <cstdint>

#include "irManager/common/GenerationOptions.h"

class BasicBlock;
class GenController;
class ThreadContext;
class TranslatorConfig;

// Fills generationOptions for the translation of `block` by the thread: the switches,
// the self-checking rule for a volatile partition, the exception mechanism's adjustment,
// no load/store aliasing in memory-consistency modes 2 and 4, and the aliasing summary.
void setGenerationOptions(TranslatorConfig* front, ThreadContext* context, BasicBlock* block, GenController* controller,
                          bool groupBlock, std::uint8_t extraFlag);
