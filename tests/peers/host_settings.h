#pragma once
// The host's settings as a user's would hold them, written before the host starts: the tests and
// scripts/run.sh give the host an unattended-access password this way, since the host shows its
// one-time code only in its window.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace host_settings {

struct Choices {
  std::optional<std::string> password;  // stored as its hash; none: no unattended access
  bool mic_on = false;
};

// Writes the choices into host.json of the data folder (made with a new identity when there is
// none yet) and gives the host's device ID. Points this process's data folder there.
Result<std::string> write(const std::filesystem::path& data_dir, const Choices& choices);

}  // namespace host_settings
