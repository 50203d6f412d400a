#include "input/held.h"

#include <algorithm>
#include <optional>

namespace input {
namespace {

struct Change {
  Pressable what;
  bool down = false;
};

std::optional<Change> change_of(const Message& message) {
  if (auto* m = std::get_if<Message::MouseButton>(&message.value)) return Change{m->button, m->down};
  if (auto* m = std::get_if<Message::Key>(&message.value)) {
    // The chosen key, not the text: "a" pressed and "A" released are the same key. A character is
    // typed as itself (a Unicode event), which holds nothing down.
    auto key = choose_key(m->key);
    if (key && std::holds_alternative<VirtualKey>(*key)) return Change{*key, m->pressed};
  }
  return std::nullopt;
}

Result<void> release(Injector& injector, const Pressable& what) {
  if (auto* button = std::get_if<Button>(&what)) return injector.button(*button, false);
  return injector.key(std::get<KeyChoice>(what), false);
}

}  // namespace

void Held::note(const Message& message) {
  auto change = change_of(message);
  if (!change) return;
  auto it = std::find(pressed_.begin(), pressed_.end(), change->what);
  if (!change->down) {
    if (it != pressed_.end()) pressed_.erase(it);
  } else if (it == pressed_.end() && pressed_.size() < HELD_MAX) {
    pressed_.push_back(change->what);
  }
}

Result<void> Held::release_all(Injector& injector) {
  Result<void> outcome;
  for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) {
    auto released = release(injector, *it);
    if (!released && outcome) outcome = std::move(released);
  }
  pressed_.clear();
  return outcome;
}

}  // namespace input
