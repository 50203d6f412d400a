#pragma once
// The session's mark on Windows: a named mutex that exists for as long as a Quorvane window's process
// holds it.
#include "main/single_instance.h"
#include "platform/handle_win.h"
#include "sync/guarded.h"

namespace main {

class SessionClaim {
 public:
  // Makes the mutex with this account's rights only. One that exists already, or that another
  // account made so that it cannot be opened, is another process's: it is not kept.
  Claim take();
  // Lets the mark go, from any thread, before a copy of the program takes over.
  void release();

 private:
  Guarded<UniqueHandle> handle_;
};

// The platform's part of first_in_session, over the claim.
SessionInstance system_instance(SessionClaim& claim);

}  // namespace main
