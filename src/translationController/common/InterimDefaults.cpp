#include "translationController/common/EditionDefaults.h"

// Each row goes when the machinery its shipped value selects is built. None is left: every
// shipped value now selects built machinery.
void applyInterimDefaults() {}
