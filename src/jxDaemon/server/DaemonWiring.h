#pragma once

// The daemon's wiring: the links of the code it shares with the translator filled in, in
// DaemonWiring.cpp. The daemon's entry runs it first.
void wireDaemon();
