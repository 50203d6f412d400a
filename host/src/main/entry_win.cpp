#include <cstdlib>

#include "main/main.h"
#include "platform/threads.h"

int wmain() {
  threads::set_current_name("main");
  threads::run_guarded([] { main::main(); });
  return 0;
}
