// The translator's program entry.
#include <unistd.h>

#include "fuse/Tppc/TranslatorPlacement.h"
#include "translationController/common/TranslatorStart.h"
#include "translationController/common/TranslatorWiring.h"

int main(int argc, char** argv, char** envp) {
  wireTranslator();
  // Runs after the wiring but before runTranslatorProgram, so a badly placed translator ends with
  // status 1 before the program proper starts.
  if (!TranslatorPlacement::liesAboveSubjectSpace(TranslatorPlacement::sample())) {
    // An array, so sizeof counts the text; the - 1 drops its closing zero.
    static const char message[] = "Brannok Vexa: the translator is placed inside the subject's 4 GiB\n";
    (void)!write(2, message, sizeof message - 1);
    return 1;
  }
  return runTranslatorProgram(argc, argv, envp);
}
