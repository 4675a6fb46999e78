// The translator's program entry.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "fuse/Tppc/TranslatorPlacement.h"
#include "utilities/common/BuildInfo.h"

namespace {

// The leading options up to the program path; "-b" asks for the version banner.
bool bannerRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') return false;
    if (std::strncmp(argv[i], "-b", 2) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!TranslatorPlacement::liesAboveSubjectSpace(TranslatorPlacement::sample())) {
    static const char message[] = "Brannok Vexa: the translator is placed inside the subject's 4 GiB\n";
    (void)!write(2, message, sizeof message - 1);
    return 1;
  }
  if (bannerRequested(argc, argv)) {
    std::printf("%s\n", BuildInfo::versionBanner());
    return 0;
  }
  std::fprintf(stderr, "Brannok Vexa: running x86 programs is not available yet\n");
  return 1;
}
