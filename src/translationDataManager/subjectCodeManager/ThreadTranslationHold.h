#pragma once

class ThreadContext;

// Under the classic exception mechanism a thread is never sent out of translated code, so a
// flush could free code that another thread runs or returns into. While a second subject
// thread shares the memory, translation is held instead: the creator drops every
// translation before the new thread starts, and every thread runs interpreted until one
// thread is left. The fully precise mechanism evacuates threads, and thread creation takes
// no hold under it.

// Called by the creating thread inside its system call, with the thread-list lock held and
// before the new thread runs: the first hold flushes every partition.
void holdTranslationForThreads(ThreadContext* context);

// Called with the thread-list lock held once a single thread is left: translation resumes.
void releaseTranslationForThreads();
