// The window's side of the IPC: the view it draws from and the commands it sends.
#include "ipc/client.h"

#include <cstdint>
#include <span>
#include <string>

#include "platform/stream.h"
#include "viewjson/viewjson.h"

namespace ipc {

HostView placeholder_view() {
  HostView view;
  view.server.value = ServerStatus::Offline{"connecting to the Quorvane service\u2026"};
  view.allow_ai = true;
  view.service = true;
  return view;
}

HostView current_view(IpcClient& client) {
  auto view = client.view.lock();
  return view->has_value() ? **view : placeholder_view();
}

void send_command(IpcClient& client, const UiCommand& command) {
  auto writer = client.writer.lock();
  if (!writer->has_value()) return;
  auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  // Errors are the reader's business: the client thread sees the connection end and reconnects.
  (void)stream::write_all(**writer, bytes(viewjson::write_ui_command(command)));
  (void)stream::write_all(**writer, bytes("\n"));
}

void notify_repaint(IpcClient& client) {
  auto repaint = client.repaint.lock();
  if (*repaint) (*repaint)();
}

}  // namespace ipc
