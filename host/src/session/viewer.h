#pragma once
// One viewer's session: the thread that joins an announced session on the rendezvous server,
// proves the shared secret, admits the viewer and then acts on its messages until the connection
// ends. Everything it sends after admission goes through the connection's Outbox.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "clipboard/clipboard.h"
#include "connection/announcement.h"
#include "base/error.h"
#include "input/input.h"
#include "platform/socket.h"
#include "privacy/privacy.h"
#include "state/state.h"

namespace session {

inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
inline constexpr std::chrono::seconds HANDSHAKE_WAIT{15};
inline constexpr std::size_t VIEWER_NAME_MAX = 40;
// What a viewer's texts are cut to as they arrive, in characters (and entries), as its name is:
// they are stored, logged, drawn and shown in every view, so none may grow them without bound.
inline constexpr std::size_t AI_PROVIDER_MAX = 40;
inline constexpr std::size_t AI_USE_MAX = 40;
inline constexpr std::size_t AI_USES_MAX = 8;
inline constexpr std::size_t GUIDE_TEXT_MAX = 500;
inline constexpr std::string_view DEFAULT_VIEWER_NAME = "Viewer";

inline constexpr std::string_view INCOMPATIBLE_VERSION = "Incompatible version — please update Quorvane.";
inline constexpr std::string_view ONLY_CONTROLLER_FILES = "Only the viewer in control can transfer files.";
inline constexpr std::string_view CTRL_ALT_DEL_NEEDS_SERVICE =
    "Ctrl+Alt+Del needs the Quorvane service on the remote computer (Quorvane Host › Settings › Install "
    "service).";
inline constexpr std::string_view AI_NOT_ALLOWED =
    "The customer doesn't allow AI assistants on this computer.";
inline constexpr std::string_view AI_OFF_THIS_SESSION =
    "The customer turned off AI assistance for this session.";

// What a session makes for itself from the system: the product takes the defaults; a caller
// that drives sessions without a desktop brings its own.
struct SessionTools {
  std::function<Result<std::unique_ptr<input::Injector>>()> make_injector = input::make_injector;
  std::function<std::unique_ptr<clipboard::TextLayer>()> clipboard = clipboard::system_layer;
  // How long a joined connection may take to prove its secret and say hello.
  std::chrono::milliseconds handshake_wait = HANDSHAKE_WAIT;
  privacy::Controls privacy{};
};

// The body of the unnamed session thread.
void viewer_thread(Announcement announcement, net::SocketAddr server, std::shared_ptr<HostState> state);

// Serves the viewer and reports a failure that ended the session: a notice in the window unless
// the viewer simply went away.
// `place` counts the session among those in their handshake until that is over.
void run_viewer(std::string token, std::string viewer_addr, bool with_password, net::SocketAddr server,
                std::shared_ptr<HostState> state, const SessionTools& tools = {},
                std::shared_ptr<HandshakePlace> place = nullptr);

// Success when the session ended in an orderly way that is already logged (a refusal, a wrong
// secret); otherwise the failure that ended it.
Result<void> serve_viewer(std::string token, std::string viewer_addr, bool with_password,
                          net::SocketAddr server, std::shared_ptr<HostState> state,
                          const SessionTools& tools = {}, std::shared_ptr<HandshakePlace> place = nullptr);

// The text without control characters (U+0000 to U+001F, U+007F to U+009F), cut after n characters.
std::string clean_name(std::string_view text, std::size_t n);

// Whether the viewer controls mouse and keyboard right now.
bool viewer_in_control(HostState& state, std::uint32_t id);

}  // namespace session
