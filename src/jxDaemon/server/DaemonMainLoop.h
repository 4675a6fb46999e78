#pragma once

#include <sys/socket.h>

#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/common/linux26/DatagramReceipt.h"
#include "jxDaemon/server/Message.h"

// The receive loop: one datagram at a time, with its credentials and descriptor, handed
// to handleMessage. Never returns.
[[noreturn]] void mainLoop();

// Receives one datagram from socket into message (a fresh buffer). The first descriptor
// passed goes into the header's slot (-1 when none came); every further one is closed.
// False when nothing usable came: failures and malformed datagrams are logged and
// dropped, and every descriptor that came with them is closed. credentials is the
// loop's record; controlBuffer holds RECEIVE_CONTROL_SIZE bytes.
bool receiveDatagram(int socket, unsigned char* controlBuffer, DaemonCredentials* credentials, Message* message);

// Answers hello and goodbye, queues a service request to its service and answers
// anything else with an error reply. A service request is refused with the error reply
// -2, as for a service that is not running, when its client already has
// MAX_REQUESTS_QUEUED_PER_CLIENT requests waiting or its service's queue is full; a
// descriptor that came with a message kind that uses none is closed at once. Releases
// the message unless a service took it.
void handleMessage(Message* message);

// The requests one client may have waiting at the services.
constexpr unsigned int MAX_REQUESTS_QUEUED_PER_CLIENT = 128;

// Size of the control buffer of every receive: room for everything the kernel passes
// with one datagram, so that no descriptor is installed unseen.
constexpr unsigned int RECEIVE_CONTROL_SIZE = RECEIVE_CONTROL_CAPACITY;

// Goodbyes handled since the last tidy-up.
extern int goodbyesSinceTidy;
