// Brings a thread's state into its architectural form before anything outside translated
// code looks at it: the lazy flags become flag words, and XMM registers whose low double
// translated code kept apart are whole again.
#pragma once

#include <cstdint>

class ThreadContext;

// Rectifies the lazy flag state of *tag into the thread's register file and, with SSE,
// joins the split XMM registers the tag marks (bits 53-60), clearing their marks. *tag is
// rewritten in place; the thread's own tag words are not touched.
void rectifyThreadState(ThreadContext* context, std::uint64_t* tag);
