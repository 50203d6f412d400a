#include "service/setup.h"

#include "logging/applog.h"
#include "text/textfmt.h"

namespace service {

void log_step(std::string_view text) { applog::log_info(textfmt::format("service: {}", text)); }

}  // namespace service
