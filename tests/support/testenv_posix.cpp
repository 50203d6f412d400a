#include <cstdlib>

#include "testenv.h"

namespace testenv {
void unset_var(std::string_view name) { ::unsetenv(std::string(name).c_str()); }
}  // namespace testenv
