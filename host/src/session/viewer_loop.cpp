// An admitted viewer's messages, one at a time, and the end of its session. What a viewer may do
// depends on whether it controls mouse and keyboard, which the registry decides.
#include <utility>

#include "logging/applog.h"
#include "audio/audio_engine.h"
#include "audio/codec.h"
#include "desktop/desktop.h"
#include "files/listing.h"
#include "hub/hub.h"
#include "main/main.h"
#include "privacy/privacy.h"
#include "service/ctrl_alt_del.h"
#include "state/held_input.h"
#include "state/operations.h"
#include "session/input_stats.h"
#include "session/user_files.h"
#include "session/viewer.h"
#include "session/viewer_session.h"
#include "text/textfmt.h"
#include "text/textutil.h"
#include "video/capture.h"

namespace session {
namespace {

// Merges the lambdas below into one visitor for std::visit. A lambda that takes the exact
// alternative is chosen over the generic `auto&` one, so only alternatives with no lambda of their
// own reach the catch-all.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 16 does not deduce it from the aggregate by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Every answer after admission goes out through the connection's Outbox; end_session resets that
// Outbox only after the read loop has stopped calling handle.
void queue(ViewerSession& s, Message message) { conn::send(*s.outbox, std::move(message)); }

// Answers with the same id the viewer sent, so the viewer can match the failed FileResult to its
// own start or request.
void refuse_file(ViewerSession& s, std::uint32_t file) {
  queue(s, Message{Message::FileResult{file, false, std::string(ONLY_CONTROLLER_FILES)}});
}

// Called only for the four input alternatives, so anything that is not a move, button or scroll is
// counted as a key.
std::string_view counter_of(const Message& message) {
  if (std::holds_alternative<Message::MouseMove>(message.value)) return "moves";
  if (std::holds_alternative<Message::MouseButton>(message.value)) return "clicks";
  if (std::holds_alternative<Message::Scroll>(message.value)) return "scrolls";
  return "keys";
}

// A viewer that is not in control is counted as ignored and nothing is injected. With no injector
// the event is dropped before it is counted at all.
void handle_input(ViewerSession& s, const Message& message, bool in_control) {
  if (!in_control) {
    metrics::add(s.input_stats, "ignored_not_in_control", 1);
    input_stats_report(s.input_stats, s.id);
    return;
  }
  if (!s.injector) return;
  metrics::add(s.input_stats, counter_of(message), 1);
  input_stats_report(s.input_stats, s.id);
  // Post-increment: only the event that finds applied at 0 logs. applied keeps counting and is the
  // total end_session reports.
  if (s.applied++ == 0) applog::log_info(textfmt::format("first mouse/keyboard event from viewer #{}", s.id));
  // Injects against the current capture rectangle, and uses the one from admission when capture
  // gives none.
  const video::Rect target = video::capture_rect(*s.state->capture).value_or(s.admitted_rect);
  // The switch's result is ignored, so injection is attempted even if the switch fails.
  if (IS_WORKER) (void)desktop::switch_to_input_desktop();
  auto outcome = inject_input(*s.state, *s.injector, s.id, message, target);
  if (!outcome) metrics::add(s.input_stats, "failed", 1);
  // Feeds every outcome to the failure streak, so that a long run of failures marks input as
  // blocked for the host.
  track_input(s.streak, *s.state->input_blocked, outcome);
}

// Once the viewer no longer controls (it left, gave control away or gave it up), what its input
// still holds is let go, so nobody goes on typing with its Ctrl.
void release_unless_in_control(ViewerSession& s) {
  // Returns at once while this viewer still controls, so only input held by a viewer that lost
  // control is let go.
  if (!s.injector || hub::is_controller(s.state->viewer_hub, s.id)) return;
  if (IS_WORKER) (void)desktop::switch_to_input_desktop();
  release_held_input(*s.state, *s.injector, s.id);
}

void handle_list_dir(ViewerSession& s, const Message::ListDir& request) {
  s.state->peer_lines->log_formatted(applog::DEBUG, "viewer #{} browses '{}'", s.id,
                                     textutil::log_safe(request.path));
  // A refusal in the worker comes back as the listing's own error, so the viewer gets one
  // DirListing frame either way.
  queue(s, Message{list_dir_as_user(request.path, IS_WORKER, console_user_token, s.state->peer_lines.get())});
}

// A failure's text may echo a path or a name as long as the frame that brought it.
void answer_file(ViewerSession& s, Message::FileResult result) {
  // fit_frame trims the result so it fits one frame.
  queue(s, Message{files::fit_frame(std::move(result))});
}

// On success, the value shown in the activity list is the text start_receive_as_user returned. A
// refusal is answered under the viewer's start id.
void handle_file_start(ViewerSession& s, const Message::FileStart& start) {
  auto started =
      start_receive_as_user(s.transfers, start, IS_WORKER, console_user_token, s.state->peer_lines.get());
  if (started) {
    add_activity(*s.state, textfmt::format("Receiving {}", *started));
  } else {
    answer_file(s, {start.id, false, std::move(started.error())});
  }
}

void handle_file_chunk(ViewerSession& s, const Message::FileChunk& chunk) {
  auto taken = files::receive_chunk(s.transfers, chunk.id, chunk.data);
  // UNKNOWN_TRANSFER is dropped without an answer. Once a chunk fails, the transfer is aborted and
  // answered once; its later chunks then find no transfer and stay silent.
  if (taken || taken.error() == files::UNKNOWN_TRANSFER) return;
  files::abort_receive(s.transfers, chunk.id, s.state->peer_lines.get());
  answer_file(s, {chunk.id, false, std::move(taken.error())});
}

// Success is answered with true and the finished text. An end for a transfer that is unknown, for
// instance one already aborted, gets no answer.
void handle_file_end(ViewerSession& s, const Message::FileEnd& end) {
  auto finished = files::finish_receive(s.transfers, end.id, s.state->peer_lines.get());
  if (finished) {
    add_activity(*s.state, textfmt::format("Received {}", *finished));
    answer_file(s, {end.id, true, *finished});
  } else if (finished.error() != files::UNKNOWN_TRANSFER) {
    answer_file(s, {end.id, false, std::move(finished.error())});
  }
}

void handle_file_request(ViewerSession& s, const Message::FileRequest& request) {
  s.state->peer_lines->log_formatted(applog::INFO, "viewer #{} downloads {}", s.id,
                                     textutil::log_safe(request.path));
  // With MAX_DOWNLOADS at 3, a fourth request while three are under way gets "Only 3 files can be
  // downloaded at once; …" and starts no thread.
  auto place = s.downloads.take_place();
  if (!place) {
    queue(s, Message{
                 Message::FileResult{request.id, false, textfmt::format(TOO_MANY_DOWNLOADS, MAX_DOWNLOADS)}});
    return;
  }
  DownloadContext context{
      .outbox = *s.outbox,
      .id = request.id,
      .path = request.path,
      .is_worker = IS_WORKER,
      .add_activity = [state = s.state](std::string text) { add_activity(*state, std::move(text)); },
      .place = std::move(place),
      .stop = nullptr,  // the session's, set by start
      .lines = s.state->peer_lines};
  // The place goes with the thread's function: given back once the file's data is queued, or at once
  // when the thread never starts.
  auto thread = s.downloads.start(std::move(context));
  // When no thread starts, the reason goes only to the log. The viewer gets the fixed
  // DOWNLOAD_NOT_STARTED text.
  if (!thread) {
    s.state->peer_lines->log_formatted(applog::WARN, "viewer #{}: couldn't start a download: {}", s.id,
                                       thread.error().text);
    queue(s, Message{Message::FileResult{request.id, false, std::string(DOWNLOAD_NOT_STARTED)}});
  }
}

void handle_audio(ViewerSession& s, const Message::Audio& audio) {
  // Every packet the codec makes has the same size; anything else is not sound and is neither
  // played nor passed on to the other viewers.
  if (audio.data.size() != audio::PACKET_BYTES) return;
  {
    auto engine = s.state->audio_engine.lock();
    audio::play_packet(*engine, s.id, audio.data);
  }
  hub::relay_audio(s.state->viewer_hub, s.id, audio.data);
}

// Joins the parts with ", ": {"a", "b"} gives "a, b", and an empty vector gives "".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

void handle_ai_status(ViewerSession& s, const Message::AiStatus& status) {
  HostState& st = *s.state;
  // Switching the assistant off clears it in the registry and sends no answer.
  if (!status.active) {
    hub::set_ai(st.viewer_hub, s.id, std::nullopt, {});
    repaint(st);
    return;
  }
  std::optional<std::string_view> reason;
  // allow_ai is checked first, so when both switches refuse, the viewer hears AI_NOT_ALLOWED.
  if (!st.allow_ai.load()) {
    reason = AI_NOT_ALLOWED;
  } else if (st.ai_off_this_session.load()) {
    reason = AI_OFF_THIS_SESSION;
  }
  if (reason) {
    st.peer_lines->log_formatted(applog::INFO, "viewer #{}: AI assistant refused: {}", s.id, *reason);
    // A refusal also clears the viewer's assistant in the registry, so handle_guide then ignores
    // this viewer's guides.
    hub::set_ai(st.viewer_hub, s.id, std::nullopt, {});
    queue(s, Message{Message::AiAnswer{false, std::string(*reason)}});
  } else {
    // Cut as they arrive: they are stored, logged and shown in every view.
    std::string provider = clean_name(status.provider, AI_PROVIDER_MAX);
    std::vector<std::string> uses;
    // Keeps at most AI_USES_MAX entries, each cut to AI_USE_MAX characters: ten uses sent give the
    // first eight.
    for (std::size_t i = 0; i < status.uses.size() && i < AI_USES_MAX; ++i)
      uses.push_back(clean_name(status.uses[i], AI_USE_MAX));
    st.peer_lines->log_formatted(applog::INFO, "viewer #{}: AI assistant allowed ({}, uses {})", s.id,
                                 textutil::log_safe(provider), textutil::log_safe(joined(uses)));
    hub::set_ai(st.viewer_hub, s.id, std::move(provider), std::move(uses));
    queue(s, Message{Message::AiAnswer{true, ""}});
  }
  repaint(st);
}

// Hides the guide when this viewer's assistant showed it.
void hide_own_guide(ViewerSession& s) {
  bool own = false;
  {
    auto guide = s.state->guide.lock();
    // The ownership check is made under the guide lock, which is released before set_guide is
    // called.
    own = guide->has_value() && (*guide)->owner == s.id;
  }
  if (own) set_guide(*s.state, std::nullopt);
}

void handle_guide(ViewerSession& s, const Message::Guide& guide) {
  // Only a viewer whose assistant the registry holds may show or hide a guide. A message without a
  // step hides the guide only if this viewer owns it.
  if (!hub::has_ai(s.state->viewer_hub, s.id)) return;
  if (!guide.step) {
    hide_own_guide(s);
    return;
  }
  const GuideStep& sent = *guide.step;
  s.state->peer_lines->log_formatted(applog::INFO, "AI guide from viewer #{}: step {}/{}", s.id, sent.index,
                                     sent.total);
  // Cut as they arrive: they are drawn over the screen and shown in every view.
  GuideStep step{sent.index, sent.total, textutil::printable_prefix(sent.instruction, GUIDE_TEXT_MAX),
                 textutil::printable_prefix(sent.type_text, GUIDE_TEXT_MAX), sent.area};
  set_guide(*s.state, ShownGuide{s.id, std::move(step)});
}

void handle_select_monitor(ViewerSession& s, const Message::SelectMonitor& select) {
  HostState& st = *s.state;
  // Like the other actions on the whole computer, this asks the registry again rather than
  // trusting in_control.
  if (!viewer_in_control(st, s.id)) return;
  video::select_monitor(*st.capture, select.index);
  // The index broadcast is the one capture holds after select_monitor, read back from
  // capture->monitor, and every viewer gets it.
  hub::broadcast(st.viewer_hub,
                 Message{Message::Monitors{video::monitor_infos(*st.capture),
                                           static_cast<std::uint8_t>(st.capture->monitor.load())}});
  move_guide(st);
}

void handle_ctrl_alt_del(ViewerSession& s) {
  if (!viewer_in_control(*s.state, s.id)) return;
  // Only the worker asks the service. Outside the worker, or when the request fails, the viewer
  // gets the notice instead.
  if (IS_WORKER && service::request_ctrl_alt_del()) {
    s.state->peer_lines->log_formatted(applog::INFO, "Ctrl+Alt+Del requested by viewer #{}", s.id);
    return;
  }
  queue(s, Message{Message::RemoteNotice{std::string(CTRL_ALT_DEL_NEEDS_SERVICE)}});
}

void handle_privacy(ViewerSession& s, const Message::SetPrivacy& request) {
  HostState& st = *s.state;
  if (!viewer_in_control(st, s.id)) return;
  auto outcome = set_privacy(st, s.id, request.black, request.block_input, s.privacy);
  // Broadcasts what s.privacy reports as applied, so every viewer sees the real state, together
  // with the error text when set_privacy failed.
  const privacy::Pair applied = s.privacy.state();
  std::optional<std::string> error;
  if (!outcome) error = std::move(outcome.error());
  hub::broadcast(st.viewer_hub,
                 Message{Message::PrivacyState{applied.black_screen, applied.block_input, std::move(error)}});
  repaint(st);
}

void handle(ViewerSession& s, Message& message) {
  HostState& st = *s.state;
  Guarded<ViewerRegistry>& hub = st.viewer_hub;
  // One answer for the whole message; the actions on the whole computer ask again.
  const bool in_control = hub::is_controller(hub, s.id);
  std::visit(
      Overloaded{
          [&](Message::KeyframeRequest&) {
            st.peer_lines->log_formatted(applog::DEBUG, "viewer #{} asked for a keyframe", s.id);
            // Raises the session's keyframe flag.
            s.keyframe->store(true);
          },
          [&](Message::MouseMove&) { handle_input(s, message, in_control); },
          [&](Message::MouseButton&) { handle_input(s, message, in_control); },
          [&](Message::Scroll&) { handle_input(s, message, in_control); },
          [&](Message::Key&) { handle_input(s, message, in_control); },
          [&](Message::Clipboard& clip) {
            if (in_control) {
              clipboard::apply_remote(s.clipboard, clip.text, st.peer_lines.get());
            } else {
              st.peer_lines->log_formatted(applog::DEBUG,
                                           "ignored clipboard from viewer #{} (not in control)", s.id);
            }
          },
          [&](Message::ListDir& request) {
            if (in_control) handle_list_dir(s, request);
          },
          [&](Message::FileStart& start) {
            if (in_control) {
              handle_file_start(s, start);
            } else {
              // Only the start is gated: chunks and ends for a transfer reach it whether or not
              // the viewer still controls.
              refuse_file(s, start.id);
            }
          },
          [&](Message::FileChunk& chunk) { handle_file_chunk(s, chunk); },
          [&](Message::FileEnd& end) { handle_file_end(s, end); },
          [&](Message::FileRequest& request) {
            if (in_control) {
              handle_file_request(s, request);
            } else {
              refuse_file(s, request.id);
            }
          },
          [&](Message::ControlRequest&) { hub::request_control(hub, s.id); },
          [&](Message::ControlRelease&) {
            hub::give_up_control(hub, s.id);
            // After this viewer gives up control, input it still holds is let go.
            release_unless_in_control(s);
          },
          [&](Message::ControlAnswer& answer) {
            hub::answer_request(hub, s.id, answer.viewer, answer.grant);
            // Answering may hand control to the other viewer, so this viewer's held input is let
            // go when it is no longer controller.
            release_unless_in_control(s);
          },
          [&](Message::ControlWithdraw&) { hub::withdraw_request(hub, s.id); },
          [&](Message::Audio& audio) { handle_audio(s, audio); },
          [&](Message::Chat& chat) { viewer_chat(st, s.id, chat.text); },
          [&](Message::AiStatus& status) { handle_ai_status(s, status); },
          [&](Message::Guide& guide) { handle_guide(s, guide); },
          [&](Message::SelectMonitor& select) { handle_select_monitor(s, select); },
          [&](Message::CtrlAltDel&) { handle_ctrl_alt_del(s); },
          [&](Message::SetPrivacy& request) { handle_privacy(s, request); },
          [&](Message::Recording& recording) {
            // The registry records this viewer's recording state and the window is repainted to
            // show it.
            hub::set_recording(hub, s.id, recording.on);
            repaint(st);
          },
          // What only the host sends, and a second hello.
          [](auto&) {},
      },
      message.value);
}

IoError end_session(ViewerSession& s, IoError error) {
  HostState& st = *s.state;
  applog::log_info(
      textfmt::format("viewer #{}: session ended, {} mouse/keyboard events applied", s.id, s.applied));
  // The viewer leaves the registry first, so the release and the guide check below see it as no
  // longer controlling.
  hub::leave(st.viewer_hub, s.id);
  // Viewer ids are never reused: what is left of this viewer's voice would never play.
  audio::end_source(*st.audio_engine.lock(), s.id);
  release_unless_in_control(s);
  end_privacy_if_owner_gone(s.state, s.privacy);
  hide_own_guide(s);
  // When the last viewer is gone, the per-session AI switch goes back to off, so the next session
  // is governed by allow_ai alone.
  if (hub::count(st.viewer_hub) == 0) st.ai_off_this_session.store(false);
  repaint(st);
  files::abort_all(s.transfers, st.peer_lines.get());
  // The stop flags are raised, the Outbox dropped and the socket shut down before any join, so
  // download threads waiting on chunks or on the queue can end.
  s.stop->store(true);
  s.downloads.stop();
  s.outbox.reset();
  s.own->shutdown_both();
  // With the connection down, a download waiting for room on the bulk queue wakes too.
  s.downloads.join();
  // The encoder thread is joined last, after the session's stop flag and the connection are down.
  if (s.encoder.joinable()) s.encoder.join();
  // The injector, the statistics, the clipboard state, the duplicates and the receiving half go
  // with the session record.
  return error;
}

}  // namespace

void track_input(InputStreak& streak, std::atomic<bool>& blocked, const Result<void>& outcome,
                 Clock::time_point now) {
  // A failure logs only while streak.logged is false. since keeps the first failure's time, and
  // blocked is set once failures have lasted INPUT_BLOCKED_AFTER.
  if (!outcome) {
    if (!streak.logged)
      applog::log_info(textfmt::format("mouse/keyboard input failed: {}", outcome.error().text));
    if (!streak.since) streak.since = now;
    // Example: failures at t and at t + INPUT_BLOCKED_AFTER mark input blocked at the second one.
    // A success in between resets since and starts the count again.
    if (now - *streak.since >= INPUT_BLOCKED_AFTER) blocked.store(true);
    streak.logged = true;
    return;
  }
  // Any success clears the blocked flag and the streak's start time.
  const bool was_blocked = blocked.exchange(false);
  streak.since.reset();
  // logged is reset only after a blocked spell ends. A streak that recovers before it blocks
  // leaves logged set, so later failures are not logged again.
  if (was_blocked) {
    applog::log_info("mouse/keyboard input works again");
    streak.logged = false;
  }
}

IoError run_session(ViewerSession& s) {
  // Handles messages one at a time until a receive fails. That failure always goes through
  // end_session, which returns it unchanged.
  for (;;) {
    auto message = secure::recv(s.recv);
    if (!message) return end_session(s, std::move(message.error()));
    handle(s, *message);
  }
}

}  // namespace session
