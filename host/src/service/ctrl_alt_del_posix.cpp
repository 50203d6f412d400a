// Natively there is no service to ask.
#include "service/ctrl_alt_del.h"

namespace service {

bool request_ctrl_alt_del() { return false; }

}  // namespace service
