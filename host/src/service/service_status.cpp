#include "service/service_status.h"

#include "platform/env.h"

namespace service {

std::string machine_data_dir() {
  std::string folder = env::get("ProgramData").value_or("C:\\ProgramData");
  if (folder.empty()) return "Quorvane";
  if (folder.back() == '\\' || folder.back() == '/') return folder + "Quorvane";
  return folder + "\\Quorvane";
}

}  // namespace service
