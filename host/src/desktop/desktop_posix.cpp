// Natively there is only one desktop: no thread ever moves.
#include "desktop/desktop.h"

namespace desktop {

std::optional<std::string> switch_to_input_desktop() { return std::nullopt; }

bool on_secure_desktop() { return false; }

}  // namespace desktop
