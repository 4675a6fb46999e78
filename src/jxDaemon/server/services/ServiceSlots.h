#pragma once

#include "jxDaemon/common/JxCommHeader.h"

class DaemonService;

// The seven service slots, one per daemon service number (0 to 6); null before
// createServices and after deleteServices.
extern DaemonService* daemonServices[DAEMON_SERVICE_SLOTS];

// Fills the slots in slot order.
void createServices();
// createServices, then one thread per available service; returns the number started.
int startServices();
// Cancels the threads of the available services (each is cancellable only while it
// waits for work), joins them, then deletes the services. A service thread that calls
// this (an exit from a service thread) is neither cancelled nor joined.
void stopServices();
void deleteServices();
