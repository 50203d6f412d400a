#pragma once
// What one viewer's input holds down, so that it can be let go for the viewer: a viewer that leaves
// or hands control over mid-drag must not leave Ctrl or a button pressed for the next person.
#include <cstddef>
#include <variant>
#include <vector>

#include "input/input.h"

namespace input {

// A pressed mouse button or key, as the synthesis layer was given it.
using Pressable = std::variant<Button, KeyChoice>;

// More than any hands hold; presses beyond it go untracked, so a peer cannot grow the list.
inline constexpr std::size_t HELD_MAX = 32;

class Held {
 public:
  // After an event was injected: a press joins once, a release leaves; anything else changes nothing.
  void note(const Message& message);
  // Releases everything, the last pressed first, and forgets it. Every release is tried; the first
  // failure is the result.
  Result<void> release_all(Injector& injector);
  const std::vector<Pressable>& pressed() const { return pressed_; }

 private:
  std::vector<Pressable> pressed_;  // in the order of pressing
};

}  // namespace input
