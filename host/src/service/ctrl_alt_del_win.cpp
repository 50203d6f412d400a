// The service's side of Ctrl+Alt+Del is not part of this build yet: no request can reach it.
#include "service/ctrl_alt_del.h"

namespace service {

bool request_ctrl_alt_del() { return false; }

}  // namespace service
