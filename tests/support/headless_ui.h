#pragma once
// Dear ImGui without a renderer, for the window's panels: frames drawn into one full-size window,
// mouse clicks, and the commands a panel sends over an IPC client whose view the test sets.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"  // ImRect, the windows and the navigation item
#include "ipc/client.h"
#include "ui/app.h"

namespace headless_ui {

// A toolkit context with its font atlas built; destroyed with the object.
class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // One frame with draw inside the window "panel", which covers the display.
  void frame(const std::function<void()>& draw);
  // Moves the mouse there, presses and releases the primary button: three frames.
  void click(ImVec2 at, const std::function<void()>& draw);
  // Where the item of this label (taken in the window's own id scope) lies, found by drawing a frame.
  ImRect item_rect(const char* label, const std::function<void()>& draw);
  // The window "panel"'s content area as it was in the last frame.
  ImRect content() const { return content_; }
  // The text items one frame drew, from the toolkit's own text log (text painted straight onto the
  // draw list, as in the toggle cells, is not in it).
  std::string drawn_text(const std::function<void()>& draw);

 private:
  ImGuiContext* context_ = nullptr;
  ImRect content_;
  std::vector<std::string> clipboard_;  // where the text log ends up
};

// The rectangles the current context's last frame painted in this colour, in drawing order, one per
// shape (a run of vertices of that colour): a rounded fill, a 1-point outline (both exact), the
// glyphs of a text.
std::vector<ImRect> shapes(ImU32 colour);

// A HostApp whose backend is an IPC client connected to a socket the test reads.
class IpcApp {
 public:
  IpcApp();
  ui::HostApp app;
  ipc::IpcClient& client() { return *client_; }
  // The commands sent since the last call, in order. A DismissError written by the test marks the
  // end, so the panels under test must not send that one.
  std::vector<UiCommand> sent();

 private:
  std::shared_ptr<ipc::IpcClient> client_;
  net::TcpSocket reader_;
  std::string pending_;
};

}  // namespace headless_ui
