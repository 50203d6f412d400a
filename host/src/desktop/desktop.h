#pragma once
// Following the desktop that receives input. Windows shows the sign-in screen, the lock screen and
// administrator prompts on desktops other than "Default", and a thread captures and injects only on
// the desktop it is attached to. Each thread follows on its own: the state is per thread, no lock.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace desktop {

// A desktop handle (HDESK) carried as a plain value, so the per-thread record needs no destructor.
using Handle = void*;

// Attaches the calling thread to the input desktop. The name of the desktop the thread is on
// afterwards; none when the input desktop could not be opened or the thread could not move.
std::optional<std::string> switch_to_input_desktop();
// The per-thread step of switch_to_input_desktop; takes ownership of handle.
std::optional<std::string> set_thread_desktop(std::string name, Handle handle);
// True when the desktop receiving input is not the normal one; one this process may not open counts
// as secure.
bool on_secure_desktop();
// Touches the display from the calling thread. Wine picks one display driver per process, from the
// desktop of the first thread that uses the display: the worker's main thread, which is on the
// desktop the service gave it, calls this before any other thread exists.
void claim_display();

// The name is read into 64 UTF-16 units (128 bytes) ...
inline constexpr std::size_t NAME_UNITS = 64;
// ... which take at most this many bytes as UTF-8.
inline constexpr std::size_t MAX_NAME_BYTES = NAME_UNITS * 3;

// What one thread holds. Trivially destructible on purpose: with mingw-w64, a thread_local that has
// a destructor can be destroyed after its thread's storage was freed. The handle therefore lives as
// long as the thread and is closed only when a newer desktop replaces it.
struct ThreadDesktop {
  Handle handle;
  bool held;
  std::uint16_t name_length;
  char name[MAX_NAME_BYTES];
};
static_assert(std::is_trivially_destructible_v<ThreadDesktop>);

// An opened desktop and its name.
struct Opened {
  std::string name;
  Handle handle;
};

// The system calls of following, apart so the steps themselves run anywhere.
class Attacher {
 public:
  virtual ~Attacher() = default;
  virtual bool attach(Handle handle) = 0;  // moves the calling thread onto the desktop
  virtual void close(Handle handle) = 0;
  virtual std::optional<Opened> open_input() = 0;
  // The desktop named in the process's start-up record (the service's "winsta0\default"); none
  // when the record names none.
  virtual std::optional<Opened> open_start() = 0;
};

// set_thread_desktop over state: the same name (exactly, case included) keeps the thread where it
// is; otherwise it moves, the earlier handle is closed and the move is logged. A failed move closes
// the new handle and leaves state as it was. A name longer than MAX_NAME_BYTES never counts as the
// same, so it cannot be mistaken for another one that shares its beginning.
std::optional<std::string> follow(ThreadDesktop& state, std::string name, Handle handle, Attacher& system);

// switch_to_input_desktop over state. A thread that holds no desktop yet and cannot reach the input
// desktop goes to the process's start-up desktop instead: under wine the worker's other threads
// start on the service's own desktop, which they may not join and which has no display.
std::optional<std::string> follow_input(ThreadDesktop& state, Attacher& system);

// "Default" without regard to ASCII case: the desktop of the signed-in user.
bool is_normal_name(std::string_view name);

}  // namespace desktop
