#include "service/setup.h"

#include "applog.h"
#include "textfmt.h"

namespace service {

void log_step(std::string_view text) { applog::log_info(textfmt::format("service: {}", text)); }

}  // namespace service
