/*
 * Defines the threshold, which is 0 until other code assigns it.
 */
#include "interpreter/common/TranslationThreshold.h"

std::uint32_t TRANSLATION_THRESHOLD = 0;
