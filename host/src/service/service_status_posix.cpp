// Without Windows there is no service: the window's service section shows it as not installed.
#include "service/service_status.h"

namespace service {

bool is_running() { return false; }
bool is_running_or_starting() { return false; }
std::optional<std::uint32_t> running_process() { return std::nullopt; }

}  // namespace service
