#pragma once

// The host thread that writes a crash report now, 0 while none does. Every host signal that
// comes meanwhile goes straight to the crash catcher: a thread the catcher stops waits
// there for the report's end (and the process's), and a second failure of the reporting
// thread is told apart there.
inline volatile int crashReportingThread = 0;
