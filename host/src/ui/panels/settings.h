#pragma once
// The sections of the Settings tab. The tab itself (draw_settings_tab) is declared with the other
// panels; these are its parts.
#include <atomic>
#include <functional>
#include <memory>

#include "ui/app.h"

namespace ui {

void draw_unattended_section(HostApp& app);
// The note of a password sent or removed: its outcome when it ran here, a wait for the worker's view
// when it went over the IPC.
void report_password_change(HostApp& app, const backend::Sent& sent, const PasswordWait& wait);
// Ends a wait once a view written after the command shows its outcome.
void follow_password_wait(HostApp& app);
// The masked field bound to password_draft and its "Save" button.
void draw_password_entry(HostApp& app);
void draw_service_section(HostApp& app);
// Starts the elevated installer or uninstaller and, once it runs, the thread that waits for it.
void start_service_change(HostApp& app, bool install);
// Polls the service twice a second for 20 s; once the awaited state is reached, hands over (when
// given) and restarts the program, else clears busy.
void wait_for_service_change(std::shared_ptr<std::atomic<bool>> busy, bool install,
                             const std::function<void()>& hand_over = {});
void draw_ai_section(HostApp& app);
void draw_startup_section(HostApp& app);
// Stores start_minimized in host.json; a failed save is ignored.
void toggle_start_minimized(bool on);
void draw_about_card();

}  // namespace ui
