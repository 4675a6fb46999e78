/* The two markers of a golden sequence, for the .S files of golden words: each sequence
   lies between `golden NAME` and `end_golden NAME` (see GoldenSequences.h). */
#pragma once

.macro golden name
	.globl golden_\name
golden_\name:
.endm
.macro end_golden name
	.globl golden_\name\()_end
golden_\name\()_end:
.endm
