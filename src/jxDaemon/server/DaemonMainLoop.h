#pragma once

#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/server/Message.h"

#include <sys/socket.h>

// The receive loop: one datagram at a time, with its credentials and descriptor, handed
// to handleMessage. Never returns.
[[noreturn]] void mainLoop();

// Receives one datagram from socket into message (a fresh buffer). False when nothing
// usable came: failures and malformed datagrams are logged and dropped, and every
// descriptor that came with them is closed. credentials is the loop's record.
bool receiveDatagram(int socket, unsigned char* controlBuffer, DaemonCredentials* credentials,
                     Message* message);

// Answers hello and goodbye, queues a service request to its service and answers
// anything else with an error reply. Releases the message unless a service took it.
void handleMessage(Message* message);

// Puts the first descriptor of a received datagram into the header's slot (-1 when
// none came) and closes every further one.
void initialiseFDFromMsgHdr(JxCommHeader* header, msghdr* message);

// Size of the control buffer of every receive: credentials and one descriptor.
constexpr unsigned int RECEIVE_CONTROL_SIZE = 56;

// Goodbyes handled since the last tidy-up.
extern int goodbyesSinceTidy;
