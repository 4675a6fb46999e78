/*
 * Defines the process's one options record, zero-initialised except splitLoadOrdering, which
 * starts at 1.
 */
#include "irManager/common/GenerationOptions.h"

GenerationOptions generationOptions = {};
