#pragma once
// One Quorvane window per session: a second start (a double click that seemed slow) brings the
// running window forward and ends, rather than starting a second host under the same ID.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "main/main.h"

namespace main {

// The session's mark, in its own namespace of named objects.
inline constexpr std::string_view INSTANCE_MUTEX_NAME = "Local\\QuorvaneHostWindow";

// The interactive host and the service's window are the session's window; the service, its worker
// and the installer are not.
bool is_session_window(Role role);

// What claiming the session's mark gave: this process holds it, another process does, or it could
// not be made at all.
enum class Claim { Ours, Taken, Failed };

// The platform's part (single_instance_win.h).
struct SessionInstance {
  std::function<Claim()> claim;
  // Finds the running window of this program in the session and brings it forward; false when
  // there is none (yet).
  std::function<bool()> bring_forward;
  std::function<void()> pause;
};

// A copy that is still starting opens its window within this: 50 looks, 100 ms apart.
inline constexpr int WINDOW_LOOKS = 50;
inline constexpr std::chrono::milliseconds WINDOW_LOOK_PAUSE{100};

// True when this process goes on as the session's window. False when another process holds the
// mark: its window has been brought forward (or did not show up in time) and this process ends. A
// mark that cannot be made at all does not keep the program from starting. A mark let go while this
// process looks (the other one ended) is taken.
bool first_in_session(const SessionInstance& instance);

// The mark's rights: the account this process runs as and nobody else. Protected: nothing is
// inherited.
std::string instance_mutex_sddl(std::string_view own_account);

}  // namespace main
