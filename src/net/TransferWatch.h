// One watcher over several downloads at once (the update pass's, across its workers): it hears
// when each download waits for its server and when bytes come, and may end them all, promptly,
// through the stop check every request asks while it waits (HttpClient.h).
//
// Threads: every operation may be called from any download's thread at the same time.
#pragma once

#include <string>

#include "net/HttpClient.h"

namespace net {

class TransferWatch : public StopCheck {
 public:
  // A download starts waiting for its server (from its request to its body's end) ...
  virtual void Began() = 0;
  // ... and has received body bytes ...
  virtual void Received() = 0;
  // ... and no longer waits.
  virtual void Ended() = 0;
  // Why it stopped the downloads, in plain words for the log; empty while it has not.
  virtual std::string Why() const = 0;
};

}  // namespace net
