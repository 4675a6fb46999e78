#include "interpreter/common/GenericSubjectInterpreter.h"

#include "interpreter/common/TranslationThreshold.h"
#include "translationDataManager/common/RunModeWords.h"

bool GenericSubjectInterpreter::shouldInterpret() {
  if (INTERPRET_ONLY || forceInterpret != 0) return true;
  return TRANSLATION_THRESHOLD != 0;
}
