#include "main/main.h"
#include "platform/threads.h"

int wmain() {
  threads::set_current_name("main");
  bool returned = false;
  threads::run_guarded([&] {
    main::main();
    returned = true;
  });
  // A failure of the main thread has been reported by now; it must not end the process as a success.
  return returned ? 0 : 3;
}
