#include "interpreter/common/GenericSubjectInterpreter.h"

#include "interpreter/common/TranslationThreshold.h"

// The translation controller's switch. Every thread context creates an interpreter, so this
// operation is linked into every program that has thread contexts; the weak reference keeps
// it from dragging the translation controller and its configuration front into programs
// that have neither (there the switch reads as off).
extern bool INTERPRET_ONLY __attribute__((weak));

bool GenericSubjectInterpreter::shouldInterpret() {
  bool interpretOnly = &INTERPRET_ONLY != nullptr && INTERPRET_ONLY;
  if (interpretOnly || forceInterpret != 0) return true;
  return TRANSLATION_THRESHOLD != 0;
}
