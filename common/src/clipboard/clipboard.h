#pragma once
// Clipboard text between the host and the viewer in control: a viewer's text is put into the host's
// clipboard, and a text copied on the host, noticed by polling, is sent to the viewer. The last text
// known on the connection is remembered so neither direction echoes what the other delivered.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "conn/conn.h"
#include "logging/flood.h"
#include "base/error.h"
#include "sync/guarded.h"

namespace clipboard {

// Longer texts (in UTF-8 bytes) are neither applied nor sent.
inline constexpr std::size_t MAX_TEXT_BYTES = 1'000'000;
inline constexpr std::chrono::milliseconds POLL_PERIOD{400};

// The host's clipboard as text. Called from the session and the watcher at once.
class TextLayer {
 public:
  virtual ~TextLayer() = default;
  // Fails when the clipboard holds no text or stays busy. The text ends at its first U+0000.
  virtual Result<std::string> read() = 0;
  virtual Result<void> write(std::string_view text) = 0;
};

// The system's clipboard.
std::unique_ptr<TextLayer> system_layer();

// Whether this connection's viewer is in control right now.
using InControl = std::function<bool()>;

// What the session and the watcher share.
struct Shared {
  explicit Shared(std::unique_ptr<TextLayer> clipboard) : layer(std::move(clipboard)) {}
  Guarded<std::optional<std::string>> last;  // the text last received or last seen locally
  // Twice the viewer's texts applied: odd from when `last` takes one (under its hold) until the
  // clipboard holds it. A round whose read overlapped that may hold the clipboard from before the
  // text and must not take it for a local copy.
  std::atomic<std::uint64_t> applied{0};
  std::unique_ptr<TextLayer> layer;
};

}  // namespace clipboard

// The last clipboard text known on one connection. The session owns it; the watcher holds it only
// weakly and ends at its first round after this is gone.
class ClipboardState {
 public:
  explicit ClipboardState(std::shared_ptr<clipboard::Shared> shared) : shared_(std::move(shared)) {}
  ClipboardState(ClipboardState&&) noexcept = default;
  ClipboardState& operator=(ClipboardState&&) noexcept = default;
  ClipboardState(const ClipboardState&) = delete;
  ClipboardState& operator=(const ClipboardState&) = delete;

  clipboard::Shared& shared() const { return *shared_; }
  std::weak_ptr<clipboard::Shared> watch() const { return shared_; }
  std::optional<std::string> last_known() const { return *shared_->last.lock(); }

 private:
  std::shared_ptr<clipboard::Shared> shared_;
};

namespace clipboard {

// Starts the connection's watcher (an unnamed, detached thread) on layer, which is the system's
// clipboard unless a caller brings another. Fails when the thread cannot start.
Result<ClipboardState> start_watcher(Outbox outbox, InControl in_control,
                             std::unique_ptr<TextLayer> layer = system_layer(),
                             std::chrono::milliseconds period = POLL_PERIOD);

// Puts a text from the viewer in control into the host's clipboard, up to its first U+0000 (where
// a clipboard text ends); that part then counts as known, even when setting the clipboard fails.
// Its lines go through lines, the host's gate of what a peer can repeat (none: as they are).
void apply_remote(ClipboardState& state, std::string_view text, applog::FloodGate* lines = nullptr);

// The body of the watcher thread: remembers what the clipboard holds at the start (never sent),
// then looks every period until the state is gone or the connection's queue is broken.
void run_watcher(std::weak_ptr<Shared> state, Outbox outbox, InControl in_control,
                 std::chrono::milliseconds period);

// The start of the watcher: what the clipboard holds now becomes the known text (none when there
// is no text).
void remember_current(Shared& shared);

// One round after the sleep: a new local text becomes known and, when this viewer is in control,
// is queued. False when the queue is broken.
bool watch_round(Shared& shared, const Outbox& outbox, const InControl& in_control);

}  // namespace clipboard
