#pragma once
// A host state of its own for a test, its settings file in a fresh data folder.
#include <memory>
#include <optional>

#include "state/state.h"
#include "testenv.h"

namespace testenv {

struct StateFolder {
  TempFolder data;
  ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  std::shared_ptr<session::HostState> state =
      session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}});
  std::optional<ScopedVar> unusable;

  // From now on "host.json" cannot be written: the data folder's parent is a file.
  void break_data_folder() {
    write_bytes(data.path() / "not-a-folder", "x");
    unusable.emplace("QUORVANE_DATA_DIR", utf8(data.path() / "not-a-folder" / "data"));
  }
};

}  // namespace testenv
