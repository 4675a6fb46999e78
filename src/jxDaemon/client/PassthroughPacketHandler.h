#pragma once

class ThreadContext;
struct ReceivedMessage;

// Serves the requests another translator process sends to this one under one handler id
// (service 3000). Runs on the listener thread with the listener's context; the message
// stays the listener's and is released after the call. The listener owns its handlers.
class PassthroughPacketHandler {
 public:
  virtual void handlePacket(ThreadContext* context, ReceivedMessage* message) = 0;
  virtual ~PassthroughPacketHandler() {}
};
