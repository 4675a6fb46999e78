/* Ordered accessors of subject memory (64-bit PowerPC, ELFv1). Loads: the access, then
   twi/isync, which keeps later accesses behind the loaded value. Stores: lwsync, then the
   access. The address is moved to r0 so that every access reads it from there. */

#include "utilities/Tlinux/FaultSiteMarker.h"

	.machine power7

.macro ACCESSOR name
	.section ".opd", "aw"
	.align 3
	.globl \name
\name:
	.quad .L.\name, .TOC.@tocbase, 0
	.previous
	.type \name, @function
.L.\name:
.endm

.macro LOAD name, instruction, site=SPECIAL_SITE_ORDERED_ACCESS
	ACCESSOR \name
	mr 0, 3
	SPECIAL_SITE \site, \instruction 3, 0, 0
	twi 0, 3, 0
	isync
	blr
	.size \name, . - .L.\name
.endm

.macro STORE name, instruction, site=SPECIAL_SITE_ORDERED_ACCESS
	ACCESSOR \name
	mr 0, 3
	lwsync
	SPECIAL_SITE \site, \instruction 4, 0, 0
	blr
	.size \name, . - .L.\name
.endm

	.text
	.align 2
	LOAD loadAcquireSwapped8, lbzx
	LOAD loadAcquireSwapped16, lhbrx
	LOAD loadAcquireSwapped32, lwbrx
	LOAD loadAcquireSwapped64, ldbrx
	STORE storeReleaseSwapped8, stbx
	STORE storeReleaseSwapped16, sthbrx
	STORE storeReleaseSwapped32, stwbrx
	STORE storeReleaseSwapped64, stdbrx
	LOAD loadAcquire8, lbzx
	LOAD loadAcquire16, lhzx
	LOAD loadAcquire32, lwzx
	LOAD loadAcquire64, ldx
	STORE storeRelease8, stbx
	STORE storeRelease16, sthx
	STORE storeRelease32, stwx
	STORE storeRelease64, stdx
	LOAD fetchSubjectCodeByte, lbzx, SPECIAL_SITE_CODE_FETCH
	LOAD routineLoadSwapped8, lbzx, SPECIAL_SITE_ROUTINE_ACCESS
	LOAD routineLoadSwapped16, lhbrx, SPECIAL_SITE_ROUTINE_ACCESS
	LOAD routineLoadSwapped32, lwbrx, SPECIAL_SITE_ROUTINE_ACCESS
	STORE routineStoreSwapped8, stbx, SPECIAL_SITE_ROUTINE_ACCESS
	STORE routineStoreSwapped16, sthbrx, SPECIAL_SITE_ROUTINE_ACCESS
	STORE routineStoreSwapped32, stwbrx, SPECIAL_SITE_ROUTINE_ACCESS
	STORE routineStoreSwapped64, stdbrx, SPECIAL_SITE_ROUTINE_ACCESS

	.section .note.GNU-stack, "", @progbits
