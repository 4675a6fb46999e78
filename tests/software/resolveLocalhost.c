/* Resolves "localhost" through the C library's name service (the world's /etc/hosts and
 * /etc/nsswitch.conf), prints the answers' families and addresses sorted, then connects to a
 * listener of its own through each answer. Ports never reach the output. */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* One result of getaddrinfo, copied out of the library's list. Its text serves both as the printed
   line and as the sort key. */
struct answer {
    int family, socktype;
    socklen_t length;
    struct sockaddr_storage address;
    char text[INET6_ADDRSTRLEN + 16];
};

static int byText(const void *a, const void *b)
{
    return strcmp(((const struct answer *)a)->text, ((const struct answer *)b)->text);
}

/* The port is stored as given, so it must already be in network byte order. Any family but AF_INET
   is treated as IPv6. */
static void setPort(struct sockaddr_storage *address, in_port_t port)
{
    if (address->ss_family == AF_INET)
        ((struct sockaddr_in *)address)->sin_port = port;
    else
        ((struct sockaddr_in6 *)address)->sin6_port = port;
}

/* Listens on the answer's address with a port of the kernel's choice, connects to it through
 * the answer and accepts the connection. */
static void connectThrough(const struct answer *answer)
{
    struct sockaddr_storage bound = answer->address;
    socklen_t length = sizeof bound;
    int listener = socket(answer->family, SOCK_STREAM, 0);
    /* The answer carries port 80 from the lookup; zero makes bind pick a free port instead. */
    setPort(&bound, 0);
    /* The order matters: getsockname can report the chosen port only after bind, and it overwrites
       bound with it. */
    if (listener < 0 || bind(listener, (struct sockaddr *)&bound, answer->length) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr *)&bound, &length) != 0) {
        printf("%s: cannot listen\n", answer->text);
        return;
    }
    /* Starts again from the answer, so the address tried is the resolver's own and only the port
       comes from the listener. */
    struct sockaddr_storage target = answer->address;
    setPort(&target, answer->family == AF_INET ? ((struct sockaddr_in *)&bound)->sin_port
                                              : ((struct sockaddr_in6 *)&bound)->sin6_port);
    int client = socket(answer->family, SOCK_STREAM, 0);
    /* One thread can connect before it accepts, because the kernel completes the connection into
       the listener's backlog. */
    if (client < 0 || connect(client, (struct sockaddr *)&target, answer->length) != 0) {
        printf("%s: cannot connect\n", answer->text);
        return;
    }
    int accepted = accept(listener, NULL, NULL);
    char byte = 0;
    /* The write must come before the read, which would otherwise block with nothing sent. */
    if (accepted < 0 || write(client, "x", 1) != 1 || read(accepted, &byte, 1) != 1) {
        printf("%s: no exchange\n", answer->text);
        return;
    }
    printf("%s: connected, received '%c'\n", answer->text, byte);
    close(accepted);
    close(client);
    close(listener);
}

int main(void)
{
    struct addrinfo hints, *list;
    memset(&hints, 0, sizeof hints);
    /* The socket type stays zero, meaning no restriction, so one address can come back several
       times, once for each type. */
    hints.ai_family = AF_UNSPEC;
    int status = getaddrinfo("localhost", "80", &hints, &list);
    if (status != 0) {
        printf("getaddrinfo: %s\n", gai_strerror(status));
        return 1;
    }
    struct answer answers[32];
    int count = 0;
    /* Answers past the array's 32 are dropped. */
    for (struct addrinfo *entry = list; entry && count < 32; entry = entry->ai_next) {
        struct answer *answer = &answers[count++];
        char address[INET6_ADDRSTRLEN] = "";
        const void *bytes = entry->ai_family == AF_INET
            ? (const void *)&((struct sockaddr_in *)entry->ai_addr)->sin_addr
            : (const void *)&((struct sockaddr_in6 *)entry->ai_addr)->sin6_addr;
        inet_ntop(entry->ai_family, bytes, address, sizeof address);
        answer->family = entry->ai_family;
        answer->socktype = entry->ai_socktype;
        answer->length = entry->ai_addrlen;
        memcpy(&answer->address, entry->ai_addr, entry->ai_addrlen);
        snprintf(answer->text, sizeof answer->text, "%s %s type %d port %d",
                 entry->ai_family == AF_INET ? "AF_INET" : entry->ai_family == AF_INET6 ? "AF_INET6" : "other",
                 address, entry->ai_socktype,
                 ntohs(entry->ai_family == AF_INET ? ((struct sockaddr_in *)entry->ai_addr)->sin_port
                                                   : ((struct sockaddr_in6 *)entry->ai_addr)->sin6_port));
    }
    /* The list can go now, as each answer holds its own copy of the address. */
    freeaddrinfo(list);
    qsort(answers, count, sizeof answers[0], byText);
    for (int i = 0; i < count; i++)
        printf("%s\n", answers[i].text);
    /* Only stream answers are tried, since connectThrough opens stream sockets whatever the
       answer's type. */
    for (int i = 0; i < count; i++)
        if (answers[i].socktype == SOCK_STREAM)
            connectThrough(&answers[i]);
    return 0;
}
