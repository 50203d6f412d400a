// Natively there is no desktop to inject into: a session goes on without mouse and keyboard.
#include "input/input.h"

namespace input {

Result<std::unique_ptr<Injector>> make_injector() {
  return io_error(ErrorKind::Other, "no input synthesis on this system");
}

}  // namespace input
