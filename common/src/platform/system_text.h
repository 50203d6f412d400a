#pragma once
// The textutil helpers that read the system: the environment, the clock with the time zone and the
// random generator. The rest of textutil is plain text and sits below the platform.
#include <cstddef>
#include <string>

#include "text/textutil.h"

namespace textutil {

// The name the host puts in its chat lines: COMPUTERNAME, else HOSTNAME, else /etc/hostname,
// else "Viewer".
std::string machine_name();

// A chat line stamped with the current local time of day.
ChatLine chat_line(std::string from, std::string text, bool mine);

// n bytes from the secure random generator as 2n lowercase hexadecimal digits.
std::string random_hex(std::size_t n);

}  // namespace textutil
