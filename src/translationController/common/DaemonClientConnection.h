#pragma once

// Points the daemon link's links at the parts of the translator it reports to and asks:
// the handed-over client socket of the configuration, the secure start, the reply
// time-out switch, memory-consistency control's notices and the process-emulation
// object's record of the listener. Start-up calls it once, before the channel is made.
void connectDaemonClientLinks();
