#include "platform/throw_site.h"

namespace throw_site {
// The native build's shared C++ runtime throws from inside itself, out of reach of a link-time hook,
// and its crash reports serve tests and tools only: nothing is recorded.
std::optional<std::vector<void*>> frames_of(const void*, const std::type_info*) { return std::nullopt; }
}  // namespace throw_site
