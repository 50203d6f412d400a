#pragma once
// The host's only window: the renderer chosen from QUORVANE_RENDERER, the application record made
// by create_app, and the chain of relaunches with the next renderer when the window cannot open.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend.h"
#include "ui/app.h"
#include "ui/fonts.h"
#include "ui/renderer_choice.h"

namespace ui {

// What the process must give up before a relaunched copy of itself takes over as the host.
using HandOver = std::function<void()>;

// Runs on the main thread until the window is closed. When the window cannot open it relaunches the
// program with the next renderer (after hand_over) and ends the process with the child's exit code.
void run_window(HostBackend backend, const HandOver& hand_over = {});

// The window's wake-up: a frame is drawn soon after wake(), called from any thread.
class RepaintTarget {
 public:
  virtual ~RepaintTarget() = default;
  virtual void wake() = 0;
};

// Asks the window to draw the next frame at once.
void request_repaint(RepaintTarget& target);

// What the window gives its application creator.
struct CreationContext {
  HostBackend backend;
  std::shared_ptr<RepaintTarget> repaint;
  bool start_minimized = false;
  std::function<void()> minimize;
  FontFaces faces;     // none: the toolkit's own font
  float scale = 1.0f;  // the window's pixels per point
  HandOver hand_over;  // for the restart once the service changed
};

// Theme, fonts, the backend's repaint callback, then the window's state record built from the
// first view. Runs on the UI thread with the toolkit's context current.
std::unique_ptr<HostApp> create_app(const CreationContext& context);

// The platform's part of the window, replaced in tests.
struct WindowSystem {
  // Opens the window and runs it until it is closed; an error means it could not open (or draw).
  std::function<std::expected<void, std::string>(Renderer renderer, bool start_minimized)> open;
  // Starts this program again with QUORVANE_RENDERER set to the value and waits for it: its exit
  // code, or none when it could not be started.
  std::function<std::optional<int>(std::string_view renderer_value)> relaunch;
  std::function<void(const std::string& text)> message_box;
};

// The steps of run_window without the process around them: the exit code of the relaunched child
// when the process is to end with it, none when the window closed or the message box was shown.
std::optional<int> run_window_chain(const std::optional<std::string>& renderer_value,
                                    const std::function<bool()>& start_minimized, const WindowSystem& system,
                                    const HandOver& hand_over);

// Whether the window opens minimized: the program was started by the Run key's "--autostart" and
// "Start minimized" is on in host.json.
bool starts_minimized(bool started_by_autostart);

// The box shown when not even OpenGL opened the window.
std::string window_failure_text(std::string_view error);

// Platform parts (window_win.cpp, window_posix.cpp).
WindowSystem system_window(HostBackend backend, HandOver hand_over = {});
[[noreturn]] void end_process(int exit_code);

}  // namespace ui
