// Holds three sockets for the network tables to list: a TCP listener on 127.0.0.1:4444, a
// UDP socket on 127.0.0.1:5555 and an AF_UNIX datagram socket bound at
// /tmp/vexa-world.sock, then executes its arguments, which inherit them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int bound(int type, unsigned short port) {
  int fd = socket(AF_INET, type, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0) return -1;
  return fd;
}

int main(int argc, char** argv) {
  static const char path[] = "/tmp/vexa-world.sock";
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  int tcp = bound(SOCK_STREAM, 4444);
  if (tcp < 0 || listen(tcp, 1) != 0) perror("tcp");
  if (bound(SOCK_DGRAM, 5555) < 0) perror("udp");
  int local = socket(AF_UNIX, SOCK_DGRAM, 0);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, sizeof path);
  unlink(path);
  if (local < 0 || bind(local, (struct sockaddr*)&address, sizeof address) != 0) perror("unix");
  execv(argv[1], argv + 1);
  perror("execv");
  return 127;
}
