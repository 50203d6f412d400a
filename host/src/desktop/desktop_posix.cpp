// Natively there are no desktops to follow: the thread stays where it is and the screen is never
// the secure one.
#include "desktop/desktop.h"

namespace desktop {

std::optional<std::string> switch_to_input_desktop() { return std::nullopt; }

bool on_secure_desktop() { return false; }

void claim_display() {}

}  // namespace desktop
