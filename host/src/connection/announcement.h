#pragma once
// What the rendezvous connection hands a new session thread about the viewer the server announced.
#include <string>

namespace session {

struct Announcement {
  std::string token;        // handed back unchanged when the session joins
  std::string viewer_addr;  // as the server reports it; for logs and the viewer list
  bool with_password = false;
};

}  // namespace session
