#include "clipboard/clipboard.h"

#include <thread>

#include "logging/applog.h"
#include "platform/threads.h"
#include "text/textfmt.h"
#include "text/textutil.h"

namespace clipboard {

Result<ClipboardState> start_watcher(Outbox outbox, InControl in_control, std::unique_ptr<TextLayer> layer,
                             std::chrono::milliseconds period) {
  ClipboardState state(std::make_shared<Shared>(std::move(layer)));
  auto thread = threads::spawn(
      "", [watched = state.watch(), outbox = std::move(outbox), in_control = std::move(in_control), period] {
        run_watcher(watched, outbox, in_control, period);
      });
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return state;
}

void apply_remote(ClipboardState& state, std::string_view text, applog::FloodGate* lines) {
  if (text.size() > MAX_TEXT_BYTES) return;
  applog::log_through(lines, applog::DEBUG, "clipboard: received {} chars from the other side",
                      textutil::count_chars(text));
  // A clipboard text ends at its first zero: what follows never reads back, so the text is set and
  // known as it will be read, and the watcher does not send a shortened copy back to the viewer.
  std::string_view readable = text.substr(0, text.find('\0'));
  // Known before it is set, so the watcher never takes it for a local copy; the count stays odd
  // until the clipboard holds it, so no round takes the text from before it for a local copy.
  {
    auto last = state.shared().last.lock();
    *last = std::string(readable);
    state.shared().applied.fetch_add(1);
  }
  auto written = state.shared().layer->write(readable);
  state.shared().applied.fetch_add(1);
  if (!written)
    applog::log_through(lines, applog::WARN, "clipboard: couldn't set local clipboard: {}",
                        written.error().text);
}

namespace {

// Whether a read begun at `applied_before` may hold the clipboard from before a viewer's text.
bool overlapped_an_apply(const Shared& shared, std::uint64_t applied_before) {
  return applied_before % 2 != 0 || shared.applied.load() != applied_before;
}

}  // namespace

void remember_current(Shared& shared) {
  const std::uint64_t applied_before = shared.applied.load();
  auto current = shared.layer->read();
  auto last = shared.last.lock();
  // A viewer's text applied during the read is newer than what was read, and is known already.
  if (overlapped_an_apply(shared, applied_before)) return;
  *last = current ? std::optional(std::move(*current)) : std::nullopt;
}

bool watch_round(Shared& shared, const Outbox& outbox, const InControl& in_control) {
  const std::uint64_t applied_before = shared.applied.load();
  auto text = shared.layer->read();
  if (!text) return true;
  {
    // Compared and replaced under one hold: a viewer's text applied meanwhile is never sent back.
    // When one was being applied during the read, the text read may be older than it; the next
    // round sees the clipboard as it is now.
    auto last = shared.last.lock();
    if (overlapped_an_apply(shared, applied_before)) return true;
    if (text->size() > MAX_TEXT_BYTES || *last == *text) return true;
    *last = *text;
  }
  if (!in_control()) {
    applog::log_debug("clipboard: local text changed, not shared (not in control)");
    return true;
  }
  applog::log_debug(
      textfmt::format("clipboard: local text changed, sending {} chars", textutil::count_chars(*text)));
  return !conn::send(outbox, Message{Message::Clipboard{std::move(*text)}});
}

void run_watcher(std::weak_ptr<Shared> state, Outbox outbox, InControl in_control,
                 std::chrono::milliseconds period) {
  if (auto shared = state.lock()) {
    remember_current(*shared);
  } else {
    return;
  }
  for (;;) {
    std::this_thread::sleep_for(period);
    // Held only for the round, so the session's end is seen at the next one.
    auto shared = state.lock();
    if (!shared || !watch_round(*shared, outbox, in_control)) return;
  }
}

}  // namespace clipboard
