/* Every golden sequence of the back end's golden files, with a table of where each begins
   and ends (goldenTableStart to goldenTableEnd, two addresses a sequence), so that the
   target interpreter's oracle can run each word the back end emits. */
#include "../../codeGenerator/GoldenMacros.h"

	.purgem golden
.macro golden name
	.pushsection ".data.goldenTable", "aw"
	.quad golden_\name, golden_\name\()_end
	.popsection
	.globl golden_\name
golden_\name:
.endm

	.pushsection ".data.goldenTable", "aw"
	.balign 8
	.globl goldenTableStart
goldenTableStart:
	.popsection

#include "../../codeGenerator/GoldenGenerators.S"
#include "../../codeGenerator/GoldenNodeSequences.S"
#include "../../codeGenerator/GoldenLockedSequences.S"
#include "../../codeGenerator/GoldenSequences.S"
#include "../../codeGenerator/GoldenCalls.S"

	.section ".data.goldenTable", "aw"
	.globl goldenTableEnd
goldenTableEnd:
	.section .note.GNU-stack, "", @progbits
