/* callWithSummaryOverflowSet(result, errorFlag, unused, context, number, wrapper): sets the
   summary-overflow bit of CR0 and jumps to the wrapper whose function descriptor is the
   sixth argument, with the first five arguments untouched (a tail call: the wrapper
   returns to our caller). */
	.machine power7
	.section ".opd", "aw"
	.align 3
	.globl callWithSummaryOverflowSet
callWithSummaryOverflowSet:
	.quad .L.callWithSummaryOverflowSet, .TOC.@tocbase, 0
	.previous
	.type callWithSummaryOverflowSet, @function
	.text
	.align 2
.L.callWithSummaryOverflowSet:
	ld	%r0, 0(%r8)
	mtctr	%r0
	creqv	3, 3, 3
	bctr
	.size callWithSummaryOverflowSet, . - .L.callWithSummaryOverflowSet
