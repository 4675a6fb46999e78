/* POSIX message queues: messages taken by priority, a full queue and an empty one
   without waiting, a receive whose absolute timeout has passed, the attributes, and the
   queue's removal. With the argument "notify": a notification by signal carrying the
   queue's code and value, and registrations replaced and removed. */
#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "callReport.h"

/* Runs one non-blocking queue through a fixed sequence and prints each call's outcome. main owns
   the descriptor and the name, lends the descriptor to the helpers, and closes and unlinks at the
   end. The order matters, because each step relies on how full the last one left the queue.
   notifications needs it empty, since a registration fires only on arrival at an empty queue. The
   handler passes its findings to notifications through these three variables. */
static volatile sig_atomic_t notifiedCode, notifiedValue, notified;

static void onNotification(int signal, siginfo_t* info, void* context) {
  (void)signal;
  (void)context;
  notifiedCode = info->si_code;
  notifiedValue = info->si_value.sival_int;
  /* Raised last, so that the loop waiting on it finds code and value already stored. */
  notified++;
}

static void printAttributes(mqd_t queue) {
  struct mq_attr now;
  report("mq_getattr", mq_getattr(queue, &now));
  printf("flags %s, maxmsg %ld, msgsize %ld, curmsgs %ld\n", now.mq_flags & O_NONBLOCK ? "O_NONBLOCK" : "0",
         now.mq_maxmsg, now.mq_msgsize, now.mq_curmsgs);
}

static void notifications(mqd_t queue) {
  char text[33];
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onNotification;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGUSR1, &action, NULL);
  struct sigevent event;
  memset(&event, 0, sizeof event);
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGUSR1;
  event.sigev_value.sival_int = 77;
  report("mq_notify", mq_notify(queue, &event));
  /* A queue holds one registration at a time, even for the same process, so this fails with EBUSY. */
  report("a second registration", mq_notify(queue, &event));
  /* Arrival on the empty queue sends the signal and uses up the registration, which is why a new
     one can be made below without removing it. */
  report("mq_send", mq_send(queue, "wake", 4, 3));
  for (int i = 0; i < 600000 && notified == 0; i++) usleep(1000); /* a safety net only */
  printf("notifications %d, code is SI_MESGQ %d, value %d\n", (int)notified, notifiedCode == SI_MESGQ,
         (int)notifiedValue);
  memset(text, 0, sizeof text);
  report("mq_receive", mq_receive(queue, text, 32, NULL));
  printf("\"%s\"\n", text);
  event.sigev_notify = SIGEV_NONE;
  report("mq_notify SIGEV_NONE", mq_notify(queue, &event));
  report("mq_notify removed", mq_notify(queue, NULL));

}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  /* A name of this run's own: another run may use the same process id at the same time. */
  struct timespec stamp;
  clock_gettime(CLOCK_REALTIME, &stamp);
  char name[64];
  snprintf(name, sizeof name, "/vexa-mq-%d-%ld", (int)getpid(), stamp.tv_nsec);
  struct mq_attr attributes = {.mq_maxmsg = 4, .mq_msgsize = 32};
  /* O_NONBLOCK makes the full and empty cases fail with EAGAIN instead of waiting. */
  mqd_t queue = mq_open(name, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0600, &attributes);
  if (queue == (mqd_t)-1) {
    perror("mq_open");
    return 1;
  }
  static const struct {
    unsigned priority;
    const char* text;
  } sent[] = {{1, "low"}, {9, "high"}, {5, "middle"}, {9, "high again"}};
  /* Received by priority, and in sending order within one: high, high again, middle, low. strlen
     leaves out the terminator, so receivers zero their 33 bytes and accept 32. */
  for (unsigned i = 0; i < 4; i++) report("mq_send", mq_send(queue, sent[i].text, strlen(sent[i].text), sent[i].priority));
  report("mq_send to a full queue", mq_send(queue, "more", 4, 0));
  printAttributes(queue);
  for (unsigned i = 0; i < 4; i++) {
    char text[33] = {0};
    unsigned priority = 0;
    report("mq_receive", mq_receive(queue, text, 32, &priority));
    printf("\"%s\" priority %u\n", text, priority);
  }
  char text[33];
  report("mq_receive from an empty queue", mq_receive(queue, text, 32, NULL));
  /* Fails with EMSGSIZE: the buffer must hold mq_msgsize, 32 bytes, whatever is queued. */
  report("mq_receive into a small buffer", mq_receive(queue, text, 8, NULL));

  struct mq_attr blocking = {0}, old;
  /* Only mq_flags is taken from the new attributes; the zero sizes are ignored. */
  report("mq_setattr", mq_setattr(queue, &blocking, &old));
  printf("old flags %s\n", old.mq_flags & O_NONBLOCK ? "O_NONBLOCK" : "0");
  printAttributes(queue);
  struct timespec past;
  clock_gettime(CLOCK_REALTIME, &past);
  past.tv_sec -= 1;
  report("mq_timedreceive past its timeout", mq_timedreceive(queue, text, 32, NULL, &past));
  /* The deadline counts only when a call would have to wait. There is room here, and then a
     message, so both calls succeed with a past time. */
  report("mq_timedsend", mq_timedsend(queue, "timed", 5, 2, &past));
  memset(text, 0, sizeof text);
  report("mq_timedreceive", mq_timedreceive(queue, text, 32, NULL, &past));
  printf("\"%s\"\n", text);

  if (argc > 1 && strcmp(argv[1], "notify") == 0) notifications(queue);
  report("mq_close", mq_close(queue));
  report("mq_send after closing", mq_send(queue, "x", 1, 0));
  report("mq_unlink", mq_unlink(name));
  report("mq_open after unlinking", mq_open(name, O_RDONLY));
  report("mq_unlink again", mq_unlink(name));
  return 0;
}
