#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The kinds of ptrace messages between translator processes (the first word of the block).
// Kinds 0 to 20 are a tracer's requests to a tracee's thread; 21 to 23, 25 and 26 are the
// notices a tracee's thread sends; 24 marks a reply.
enum PtraceMessageType : std::uint32_t {
  PTRACE_MSG_CONT = 0,
  PTRACE_MSG_PEEKUSR = 1,
  PTRACE_MSG_POKEUSR = 2,
  PTRACE_MSG_PEEKDATA = 3,
  PTRACE_MSG_SYSCALL = 4,
  PTRACE_MSG_ATTACH = 5,
  PTRACE_MSG_DETACH = 6,
  // A child's trace-me notice to its parent: the tracer is to take on the child.
  PTRACE_MSG_NEW_CHILD = 7,
  // The tracer's answer to a trace-me: the tracee may go on as traced.
  PTRACE_MSG_ATTACH_ACK = 8,
  PTRACE_MSG_POKEDATA = 9,
  PTRACE_MSG_SINGLESTEP = 10,
  PTRACE_MSG_SETOPTIONS = 11,
  PTRACE_MSG_GETEVENTMSG = 12,
  PTRACE_MSG_GETREGS = 13,
  PTRACE_MSG_SETREGS = 14,
  PTRACE_MSG_GETFPREGS = 15,
  PTRACE_MSG_SETFPREGS = 16,
  PTRACE_MSG_GET_THREAD_AREA = 17,
  PTRACE_MSG_SETSIGINFO = 18,
  PTRACE_MSG_GETSIGINFO = 19,
  PTRACE_MSG_STOP_REQUEST = 20,
  // A tracee's stop, told to its tracer (first argument: the status word).
  PTRACE_MSG_EVENT = 21,
  // A new child's word to its fork parent that the tracer knows of it.
  PTRACE_MSG_FORK_PARENT = 22,
  // A tracee's stop at a new child (first argument: the child, second: the status word).
  PTRACE_MSG_EVENT_WITH_CHILD = 23,
  PTRACE_MSG_REPLY = 24,
  // Where the host has no ptrace: a tracee's end, told by its translator as it ends (first
  // argument: its wait status), for a tracer that is not its parent.
  PTRACE_MSG_ENDED = 25,
  // A new child's word, at each look while its tracer has not yet taken it on: a wait of the
  // tracer's in the host that began just after the interrupt the attach request sent is
  // interrupted again.
  PTRACE_MSG_STILL_WAITING = 26,
};

// The 328-byte block of every ptrace packet between translators, in host byte order. A
// reply has the same layout, with its result at 12 and its error flag at 16.
struct PtraceMessage {
  std::uint32_t type;
  std::uint32_t senderId;  // the sending thread
  std::int32_t targetId;   // the process or thread the message is about
  std::int32_t result;     // reply: the result, or the errno while error is set
  std::uint8_t error;      // reply: the error flag
  std::uint8_t reserved[7];
  std::uint32_t firstArgument;
  std::uint32_t secondArgument;
  // The arguments of the requests that carry more: register images, siginfo.
  std::uint8_t data[152];
  // The sender's resource usage (the host's struct rusage), or the siginfo of a notice.
  std::uint8_t usage[144];
};

static_assert(sizeof(PtraceMessage) == 328, "a ptrace message is a 328-byte block");
static_assert(offsetof(PtraceMessage, firstArgument) == 24, "arguments start at 24");
static_assert(offsetof(PtraceMessage, usage) == 184, "the usage starts at 184");

// The data of a request or reply from offset 24 up to the usage: register images and
// siginfo of set requests, and what a reply carries.
constexpr std::size_t PTRACE_DATA_OFFSET = 24;
constexpr std::size_t PTRACE_DATA_SIZE = 160;
static_assert(PTRACE_DATA_OFFSET + PTRACE_DATA_SIZE == offsetof(PtraceMessage, usage), "the data ends at the usage");
inline void putMessageData(PtraceMessage* message, const void* data, std::size_t size) {
  std::memcpy(reinterpret_cast<unsigned char*>(message) + PTRACE_DATA_OFFSET, data, size);
}
inline void getMessageData(const PtraceMessage& message, void* data, std::size_t size) {
  std::memcpy(data, reinterpret_cast<const unsigned char*>(&message) + PTRACE_DATA_OFFSET, size);
}

// A reply's data word at 24: 64 bits, a 32-bit value in its low half.
inline void putReplyWord(PtraceMessage* reply, std::uint64_t word) {
  std::memcpy(&reply->firstArgument, &word, sizeof word);
}
inline std::uint64_t replyWord(const PtraceMessage& reply) {
  std::uint64_t word;
  std::memcpy(&word, &reply.firstArgument, sizeof word);
  return word;
}
// The second 64-bit word at 32.
inline void putSecondReplyWord(PtraceMessage* reply, std::uint64_t word) { std::memcpy(reply->data, &word, sizeof word); }
inline std::uint64_t secondReplyWord(const PtraceMessage& reply) {
  std::uint64_t word;
  std::memcpy(&word, reply.data, sizeof word);
  return word;
}
