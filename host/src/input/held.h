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

// Every virtual-key code (a byte) and every button: all that can be held, so no press of a key or
// button goes untracked, a modifier pressed late in a long session included. A peer cannot grow the
// list beyond it.
inline constexpr std::size_t HELD_MAX = 256 + 3;

class Held {
 public:
  // After an event was injected: a press joins once, a release leaves; anything else changes nothing.
  // A key typed as a character leaves no key down, so its press is not kept: released as another
  // character or key, as viewers may send it, it would stay in the list for good.
  void note(const Message& message);
  // Releases everything, the last pressed first, and forgets it. Every release is tried; the first
  // failure is the result.
  Result<void> release_all(Injector& injector);
  const std::vector<Pressable>& pressed() const { return pressed_; }

 private:
  std::vector<Pressable> pressed_;  // in the order of pressing
};

}  // namespace input
