/* Netlink families other than route: an audit user message with an acknowledgement asked
   for (a user namespace's is refused, its request echoed, so nothing reaches the audit log),
   and the protocols the platform's emulators refuse. */
#include <linux/netlink.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "callReport.h"

int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);
  int fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_AUDIT);
  report("audit socket", fd >= 0 ? 0 : -1);
  unsigned char message[56];
  memset(message, 0, sizeof message);
  struct nlmsghdr* header = (struct nlmsghdr*)message;
  header->nlmsg_len = sizeof message;
  header->nlmsg_type = 1100;
  header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  header->nlmsg_seq = 77;
  memcpy(message + 16, "a user message of forty bytes, no more..", 40);
  report("send", send(fd, message, sizeof message, 0));
  unsigned char reply[1024];
  long got = recv(fd, reply, sizeof reply, 0);
  report("recv", got);
  if (got >= 36) {
    struct nlmsghdr* answer = (struct nlmsghdr*)reply;
    struct nlmsgerr* error = NLMSG_DATA(answer);
    printf("type %u length %u error %d request type %u length %u seq %u\n", answer->nlmsg_type, answer->nlmsg_len,
           error->error, error->msg.nlmsg_type, error->msg.nlmsg_len, error->msg.nlmsg_seq);
    if (got >= 76) printf("text %.40s\n", (char*)reply + 36);
  }
  report("close", close(fd));
  const struct {
    const char* name;
    int protocol;
  } refused[] = {{"inet_diag", NETLINK_INET_DIAG}, {"generic", NETLINK_GENERIC}, {"connector", NETLINK_CONNECTOR}};
  for (int i = 0; i < 3; ++i) {
    int other = socket(AF_NETLINK, SOCK_RAW, refused[i].protocol);
    report(refused[i].name, other >= 0 ? 0 : -1);
    if (other >= 0) close(other);
  }
  return 0;
}
