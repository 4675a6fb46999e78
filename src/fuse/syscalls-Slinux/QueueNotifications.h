// Notifications of POSIX message queues where the host has no mq_notify (the emulator the
// system is tested under answers ENOSYS): a watcher thread of the process looks at each
// registered queue every few milliseconds, and when a message has arrived at a queue it
// saw empty it takes the registration out and, for a signal registration, sends the
// process the registration's signal with code SI_MESGQ and its value, as the kernel does.
// A registration belongs to the process that made it: a child starts without any, and one
// that another process holds on the same queue is not seen.
#pragma once

namespace queuenotifications {

// How a registration notifies: a signal, or nothing but the registration's end.
enum Kind { SIGNAL, NONE };

// Registers the queue open at host descriptor fd; 0, EBUSY when it has a registration,
// EBADF when fd is no queue.
int add(int fd, Kind kind, int signal, int value);
// Takes out this process's registration of the queue, if any; 0, or EBADF when fd is no
// queue.
int remove(int fd);

}  // namespace queuenotifications
