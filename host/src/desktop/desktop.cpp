/*
 * Moves a thread onto the desktop that receives input, through an Attacher so the steps run
 * without the system. follow keeps the current desktop's name in the thread's ThreadDesktop and
 * attaches only when that name changes; follow_input prefers the input desktop and otherwise the
 * start-up one.
 */
#include "desktop/desktop.h"

#include <algorithm>

#include "logging/applog.h"
#include "text/textfmt.h"
#include "text/textutil.h"

namespace desktop {
namespace {

// A name_length beyond the buffer marks a name too long to keep: it matches nothing.
constexpr std::uint16_t TOO_LONG = MAX_NAME_BYTES + 1;

// The TOO_LONG test must come first: MAX_NAME_BYTES is 192 and TOO_LONG 193, so a 193-byte name
// would pass the size check and be compared past the end of the buffer.
bool holds_name(const ThreadDesktop& state, std::string_view name) {
  return state.held && state.name_length != TOO_LONG && name.size() == state.name_length &&
         std::equal(name.begin(), name.end(), state.name);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> follow(ThreadDesktop& state, std::string name, Handle handle, Attacher& system) {
  if (holds_name(state, name)) {
    system.close(handle);
    return name;
  }
  if (!system.attach(handle)) {
    system.close(handle);
    return std::nullopt;
  }
  if (state.held) system.close(state.handle);
  // Any program may name a desktop it makes, and the input desktop's name is read as it is.
  applog::log_info(textfmt::format("now on the '{}' desktop", textutil::log_safe(name)));
  if (name.size() <= MAX_NAME_BYTES) {
    std::copy(name.begin(), name.end(), state.name);
    state.name_length = static_cast<std::uint16_t>(name.size());
  } else {
    state.name_length = TOO_LONG;
  }
  state.handle = handle;
  state.held = true;
  return name;
}

std::optional<std::string> follow_input(ThreadDesktop& state, Attacher& system) {
  if (auto input = system.open_input()) {
    // A failed follow has already closed the input handle and left state untouched, so the check
    // below still sees the thread's earlier desktop.
    if (auto on = follow(state, std::move(input->name), input->handle, system)) return on;
  }
  if (state.held) return std::nullopt;
  auto start = system.open_start();
  if (!start) return std::nullopt;
  return follow(state, std::move(start->name), start->handle, system);
}

bool is_normal_name(std::string_view name) {
  constexpr std::string_view normal = "default";
  return name.size() == normal.size() && std::equal(name.begin(), name.end(), normal.begin(),
                                                    [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace desktop
