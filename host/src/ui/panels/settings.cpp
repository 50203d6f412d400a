/*
 * Draws the Settings tab as a column of header-plus-card sections and an about card. A password
 * save or removal goes through backend::send; report_password_change writes the note at once when
 * the command ran here, or stores a PasswordWait that follow_password_wait settles on a later
 * frame, once enough views have arrived since the command. Installing or removing the service runs
 * an elevated command, sets the shared service_busy flag and starts a detached thread that polls
 * the service and then either restarts the program or clears the flag. Start minimized is saved
 * directly, while allow-AI only sends a command and shows the view's value.
 */
#include "ui/panels/settings.h"

#include <chrono>
#include <thread>

#include "logging/applog.h"
#include "build_config.h"
#include "settings/config.h"
#include "platform/threads.h"
#include "service/service_status.h"
#include "service/setup.h"
#include "text/textfmt.h"
#include "ui/launch.h"
#include "ui/panels/controls.h"
#include "ui/panels/panels.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "unattended/unattended.h"
#include "base/version.h"

namespace ui {

namespace {

// Room reserved at the right edge of a row for each switch.
constexpr float SWITCH_WIDTH = 44.0f;

constexpr const char* PASSWORD_SAVED =
    "Password saved. Viewers can now connect with this computer's ID and this password.";
constexpr const char* PASSWORD_REMOVED = "Password removed.";
// Shown while app.connecting and after a command was dropped for lack of a connection.
constexpr const char* CONNECTING = "Connecting to the Quorvane service\u2026";
// The worker executes a command as soon as it reads it and writes a view every 250 ms: the first
// view read after the command may have been written before it, the second was not.
constexpr std::uint64_t VIEWS_TO_WAIT = 2;

// The installer gets 40 rounds of half a second to show its result.
constexpr int SERVICE_WAIT_ROUNDS = 40;
// 40 rounds × 500 ms gives the 20 s of polling before the wait gives up.
constexpr auto SERVICE_WAIT_STEP = std::chrono::milliseconds(500);

// Strong white text on the accent colour.
ButtonLook accent_look() {
  // The other ButtonLook fields keep their defaults.
  ButtonLook look;
  look.font = fonts().strong;
  look.text = palette::WHITE;
  look.fill = palette::ACCENT;
  return look;
}

// An arc that turns for as long as something is awaited.
void spinner() {
  // The spinner is a square one text line high. Its start angle advances 6 radians per second of
  // ImGui time, and the arc spans 4.7 radians. The radius size/2 − 1.5 keeps the 2-point stroke
  // inside the square: a 16-point line gives radius 6.5 around (8, 8).
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(ImVec2(at.x + size / 2, at.y + size / 2), size / 2 - 1.5f, start, start + 4.7f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

// A header, a card with the section's content, and 6 points of space.
template <class Draw>
void section(const char* header, Draw&& draw) {
  section_header(header);
  {
    // The card's frame closes at the end of this block, so the 6 points of space fall outside the
    // card.
    Frame card(card_look());
    draw();
  }
  space(6.0f);
}

}  // namespace

void draw_settings_tab(HostApp& app) {
  const HostView& view = app.shown_view;
  section("VOICE", [&] { draw_voice_section(app.backend, view.audio_devices, view.audio_wanted); });
  section("UNATTENDED ACCESS", [&] { draw_unattended_section(app); });
  section("QUORVANE SERVICE", [&] { draw_service_section(app); });
  section("AI ASSISTANCE", [&] { draw_ai_section(app); });
  section("STARTUP", [&] { draw_startup_section(app); });
  // The about card has no header; this frame lasts to the end of the function and encloses it.
  Frame card(card_look());
  draw_about_card();
}

void report_password_change(HostApp& app, const backend::Sent& sent, const PasswordWait& wait) {
  const bool set = wait.set;
  // Any earlier wait is dropped first; only the Forwarded case starts a new one.
  app.password_wait.reset();
  switch (sent.way) {
    case backend::Sent::Way::Ran:
      // Ran means the command executed in this process: the note is the success text with the
      // error flag false, or the outcome's error text flagged true.
      app.password_note = sent.outcome
                              ? std::pair<std::string, bool>(set ? PASSWORD_SAVED : PASSWORD_REMOVED, false)
                              : std::pair<std::string, bool>(sent.outcome.error(), true);
      break;
    case backend::Sent::Way::Forwarded:
      // Forwarded means the outcome is not known yet: the note is cleared, and the stored wait
      // makes the section show "Waiting…" until follow_password_wait settles it.
      app.password_note.reset();
      app.password_wait = wait;
      break;
    case backend::Sent::Way::Dropped:
      // The connection went between the frame's view and the click.
      app.password_note = {CONNECTING, true};
      break;
  }
}

void follow_password_wait(HostApp& app) {
  // Called every frame by draw_unattended_section. While reconnecting the wait is kept, not
  // settled.
  if (!app.password_wait || app.connecting) return;
  const PasswordWait& wait = *app.password_wait;
  // Example: with views_before 10, the outcome is read once 12 views have been received.
  if (backend::views_received(app.backend) < wait.views_before + VIEWS_TO_WAIT) return;
  const HostView& view = app.shown_view;
  // A failed save leaves its error notice; a new one is this command's.
  if (view.last_error && view.last_error != wait.error_before) {
    app.password_note = {*view.last_error, true};
  } else if (view.password_set == wait.set) {
    app.password_note = {wait.set ? PASSWORD_SAVED : PASSWORD_REMOVED, false};
  } else {
    // The same failure as before, whose notice is still shown.
    app.password_note = {view.last_error.value_or("The password was not saved."), true};
  }
  // wait refers into app.password_wait, so the reset comes after its last use.
  app.password_wait.reset();
}

void draw_unattended_section(HostApp& app) {
  follow_password_wait(app);
  const HostView& view = app.shown_view;
  // The lock message appears only when a password exists. The minutes are secs/60 + 1: 59 s shows
  // 1, 60 s shows 2 and 299 s shows 5.
  if (view.password_locked_secs && view.password_set) {
    const auto minutes = *view.password_locked_secs / 60 + 1;
    wrapped_label(textfmt::format("Password set, but blocked for {} min after wrong attempts", minutes),
                  fonts().strong, palette::DARK_RED);
  } else if (view.password_set) {
    wrapped_label("\u2714 Password is set \u2014 viewers can connect any time", fonts().strong,
                  palette::DARK_GREEN);
  } else {
    wrapped_label("No password set. Set one to connect without the one-time code.", fonts().strong,
                  palette::MUTED);
  }
  label(view.password_set ? "New password" : "Password", fonts().strong, palette::TEXT);
  draw_password_entry(app);
  // Only one note line: connecting wins over waiting, which wins over the stored note.
  if (app.connecting) {
    wrapped_label(CONNECTING, fonts().small, palette::MUTED);
  } else if (app.password_wait) {
    wrapped_label("Waiting for the Quorvane service\u2026", fonts().small, palette::MUTED);
  } else if (app.password_note) {
    wrapped_label(app.password_note->first, fonts().small,
                  app.password_note->second ? palette::DANGER : palette::DARK_GREEN);
  }

  label("5 wrong tries block password logins for 5 minutes.", fonts().small, palette::MUTED);
  // The remove button exists only while a password is set.
  if (!view.password_set) return;
  // ui::remove_password_button
  ButtonLook look;
  look.font = fonts().small_strong;
  look.text = palette::DARK_RED;
  look.fill = IM_COL32(0, 0, 0, 0);
  look.border = rgb(241, 196, 196);
  place_right(button_width("Remove password", look));
  if (button("Remove password", look).clicked) {
    // The error and view count are captured before sending, so follow_password_wait can tell a new
    // error from the old one.
    const PasswordWait wait{false, view.last_error, backend::views_received(app.backend)};
    report_password_change(app, backend::send(app.backend, UiCommand{UiCommand::RemovePassword{}}), wait);
  }
}

void draw_password_entry(HostApp& app) {
  InputLook field;
  field.hint = "At least 8 characters";
  // Leaves 80 points for the 70-point Save button and its spacing, and never less than 1.
  field.width = std::max(1.0f, ImGui::GetContentRegionAvail().x - 80.0f);
  field.password = true;
  // Enter in the field does nothing: only the button saves.
  (void)input_text("##password", app.password_draft, field);
  ImGui::SameLine();
  ButtonLook save = accent_look();
  save.min_size = ImVec2(70.0f, 36.0f);
  // Without the worker nothing could store it; the reason is drawn under the row.
  ImGui::BeginDisabled(app.connecting);
  const bool clicked = button("Save", save).clicked;
  ImGui::EndDisabled();
  if (!clicked || app.connecting) return;
  // Checked locally first; a rejected password becomes an error note and nothing is sent.
  if (auto valid = unattended::validate_password(app.password_draft); !valid) {
    app.password_note = {valid.error(), true};
    return;
  }
  const PasswordWait wait{true, app.shown_view.last_error, backend::views_received(app.backend)};
  const backend::Sent sent =
      backend::send(app.backend, UiCommand{UiCommand::SetPassword{app.password_draft}});
  report_password_change(app, sent, wait);
  // Kept for another try when nothing took it.
  if (sent.way == backend::Sent::Way::Forwarded || (sent.way == backend::Sent::Way::Ran && sent.outcome))
    app.password_draft.clear();
}

void draw_service_section(HostApp& app) {
  // Asked anew in every frame: the service changes outside the window.
  const bool installed = service::is_installed();
  const bool running = service::is_running();
  // The full message needs both a running service and a view that reports it; a running service
  // the view doesn't know about asks for a restart.
  if (running && app.shown_view.service) {
    wrapped_label(
        "\u2714 Running: this computer can be reached at the sign-in screen, lock screen and administrator "
        "prompts, and before anyone signs in.",
        fonts().strong, palette::DARK_GREEN);
  } else if (running) {
    wrapped_label("Running. Restart Quorvane Host to use it.", fonts().strong, palette::DARK_GREEN);
  } else {
    wrapped_label(installed ? "Installed but not running." : "Not installed.", fonts().strong, palette::TEXT);
  }
  wrapped_label(
      "The service lets supporters work with the Windows sign-in and lock screen, administrator (UAC) prompts "
      "and Ctrl+Alt+Del, and reach this computer before anyone signs in. Installing needs administrator "
      "approval.",
      fonts().small, palette::MUTED);
  if (app.service_note) wrapped_label(*app.service_note, fonts().small, palette::NAVY);

  // ui::service_button
  const bool busy = app.service_busy->load();
  // busy is read once so the disabled state and the click check agree within this frame.
  ImGui::BeginDisabled(busy);
  const bool clicked = installed ? button("Uninstall service", ButtonLook{}).clicked
                                 : button("Install service", accent_look()).clicked;
  ImGui::EndDisabled();
  if (clicked && !busy) start_service_change(app, !installed);

  // Read again so the spinner already shows in the frame whose click started a change.
  if (app.service_busy->load()) {
    spinner();
    ImGui::SameLine();
    label("Waiting for Windows\u2026", nullptr, palette::TEXT);
  }
}

void start_service_change(HostApp& app, bool install) {
  // If the elevated command can't be started, its error becomes the note and busy is never set.
  if (auto started = service::run_elevated(install ? "--install-service" : "--uninstall-service"); !started) {
    app.service_note = started.error();
    return;
  }
  app.service_note = install ? "Installing the service\u2026" : "Removing the service\u2026";
  // Set before the thread starts, so the button is disabled from this frame on.
  app.service_busy->store(true);
  // The thread captures its own copies of the busy pointer and hand_over and never touches app, so
  // it can outlive this call; the copies are made at capture time, before detach.
  auto waiter = threads::spawn("", [busy = app.service_busy, install, hand_over = app.hand_over] {
    wait_for_service_change(busy, install, hand_over);
  });
  if (!waiter) {
    // Nothing would ever clear the flag: leave the button usable.
    app.service_busy->store(false);
    return;
  }
  waiter->detach();
}

void wait_for_service_change(std::shared_ptr<std::atomic<bool>> busy, bool install,
                             const std::function<void()>& hand_over) {
  for (int round = 0; round < SERVICE_WAIT_ROUNDS; ++round) {
    std::this_thread::sleep_for(SERVICE_WAIT_STEP);
    // Install waits for a running service; uninstall waits for it to be no longer installed. Each
    // round sleeps first, so the first check comes after half a second.
    if (install ? service::is_running() : !service::is_installed()) {
      applog::log_info(install ? "service installed: restarting the window" : "service removed: restarting the window");
      // The copy becomes the session's window (and, after a removal, the host with this ID).
      if (hand_over) hand_over();
      launch::restart_program();
    }
  }
  // Reached only when the awaited state never came within the 20 s; clearing the flag re-enables
  // the button.
  busy->store(false);
}

void draw_ai_section(HostApp& app) {
  label("Allow supporters to use an AI assistant", fonts().strong, palette::TEXT);
  // ui::allow_ai_switch: shows the view's value; a change only asks the host.
  bool allow = app.shown_view.allow_ai;
  place_right(SWITCH_WIDTH);
  // The local copy takes the user's flip and is sent; the switch shows the new value only once a
  // view carries it.
  if (switch_("##allow-ai", allow).changed) backend::send(app.backend, UiCommand{UiCommand::SetAllowAi{allow}});
  wrapped_label(
      "On by default. A supporter's AI assistant can then read the session's chat (with passwords, card numbers "
      "and e-mail addresses removed) to suggest solutions. You always see when it's active and can turn it off. "
      "Turn this off and no supporter's AI can be used on this computer.",
      fonts().small, palette::MUTED);
}

void toggle_start_minimized(bool on) {
  (void)config::update("host.json", [on](Config& settings) { settings.start_minimized = on; });
}

void draw_startup_section(HostApp& app) {
  label("Start with Windows", fonts().strong, palette::TEXT);
  place_right(SWITCH_WIDTH);
  start_with_windows_switch(app);
  divider();
  label("Start minimized", fonts().strong, palette::TEXT);
  place_right(SWITCH_WIDTH);
  // The switch is bound to app.start_minimized_on directly, so it shows the new state at once even
  // if saving it fails.
  if (switch_("##start-minimized", app.start_minimized_on).changed) toggle_start_minimized(app.start_minimized_on);
  label("When started with Windows, open minimized to the taskbar.", fonts().small, palette::MUTED);
}

void draw_about_card() {
  // Vertical spacing is removed around the group so the version and address lines sit directly on
  // top of each other.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  ImGui::BeginGroup();
  label(textfmt::format("Quorvane Host {}", PROGRAM_VERSION), fonts().strong, palette::TEXT);
  // The built-in address already ends in its port.
  label(build_config::SERVER_ADDRESS, fonts().mono, palette::MUTED);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  // ui::open_log_folder_button; a failure to open it is ignored.
  const ButtonLook plain;
  place_right(button_width("Open log folder", plain));
  // data_path with an empty name gives the data folder itself.
  if (button("Open log folder", plain).clicked) (void)launch::open_folder(config::data_path(""));
}

}  // namespace ui
