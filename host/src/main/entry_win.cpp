#include "main/main.h"
#include "platform/system_library_win.h"
#include "platform/threads.h"

int wmain() {
  // Before anything loads a library: none is then looked for beside the program.
  system_library::restrict_search();
  threads::set_current_name("main");
  bool returned = false;
  threads::run_guarded([&] {
    main::main();
    returned = true;
  });
  // A failure of the main thread has been reported by now; it must not end the process as a success.
  return returned ? 0 : 3;
}
