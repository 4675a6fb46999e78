// The translator's program entry.
#include <unistd.h>

#include <cstdio>

#include "fuse/Tppc/TranslatorPlacement.h"
#include "translationController/common/DaemonClientConnection.h"
#include "translationController/common/TranslatorConfig.h"

int main(int argc, char** argv, char** envp) {
  if (!TranslatorPlacement::liesAboveSubjectSpace(TranslatorPlacement::sample())) {
    static const char message[] = "Brannok Vexa: the translator is placed inside the subject's 4 GiB\n";
    (void)!write(2, message, sizeof message - 1);
    return 1;
  }
  configureTranslator(argc, argv, envp);
  connectDaemonClientLinks();
  std::fprintf(stderr, "Brannok Vexa: running x86 programs is not available yet\n");
  return 1;
}
