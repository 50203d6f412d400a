#pragma once
// The window's one state record. It lives on the UI thread; the frame is its only writer, apart from
// the service wait thread, which only clears service_busy.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "backend/backend.h"
#include "ui/theme.h"
#include "viewjson/view.h"

namespace ui {

enum class UiTab { Home, Settings };

// A password change written to the worker, whose outcome a later view tells.
struct PasswordWait {
  bool set = false;                         // password_set once it has taken effect
  std::optional<std::string> error_before;  // the view's last_error when it was sent
  std::uint64_t views_before = 0;           // backend::views_received when it was sent
};

struct HostApp {
  HostBackend backend;
  HostView shown_view;
  std::string chat_draft;
  std::string password_draft;
  std::optional<std::pair<std::string, bool>> password_note;  // the bool marks an error note
  std::optional<PasswordWait> password_wait;
  std::optional<std::string> service_note;
  std::optional<std::pair<const char*, std::chrono::steady_clock::time_point>> copy_note;
  std::shared_ptr<std::atomic<bool>> service_busy = std::make_shared<std::atomic<bool>>(false);
  // Chat lines ever added that were looked at (chat_lines_added); none until a worker's view came,
  // whose lines then count as seen.
  std::optional<std::uint64_t> chat_seen;
  UiTab tab = UiTab::Home;
  bool connecting = false;  // shown_view is the placeholder: the service's window has no worker's view
  bool sharing_title = false;
  bool chat_open = false;
  bool start_with_windows_on = false;
  bool start_minimized_on = false;
  Fonts fonts;  // loaded by the window before the first frame
  // What the process gives up before a copy of the program takes over (its host, the session's
  // mark); called from the service wait thread. None: nothing to give up.
  std::function<void()> hand_over;
};

}  // namespace ui
