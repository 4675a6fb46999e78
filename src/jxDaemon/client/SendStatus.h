#pragma once

// The result of every send on a channel.
enum SendStatus : int {
  SEND_SENT = 0,
  SEND_QUEUED = 1,  // the socket stayed full; the listener sends it later
  SEND_NOT_SENT = 2,
  SEND_NO_RECEIVER = 3,  // the destination socket does not exist or refuses
};
