#pragma once
// Where the calling thread last threw. By the time the top of a thread catches an exception, the
// stack it was thrown from is gone; builds that can hook every throw (the Windows build) keep that
// stack's return addresses, elsewhere nothing is kept and crash reports use the stack they see.
#include <optional>
#include <typeinfo>
#include <vector>

namespace throw_site {
// The return addresses, innermost first, recorded when this thread threw object of type type as its
// latest throw; none when that exception was thrown elsewhere, earlier, or by a build that keeps none.
std::optional<std::vector<void*>> frames_of(const void* object, const std::type_info* type);
}  // namespace throw_site
