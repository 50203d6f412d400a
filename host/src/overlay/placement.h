#pragma once
// Where the guide overlay draws a step, in the overlay's own pixels: the frame around the step's area
// and the card beside it. Sizes grow with the overlay's height (1080 pixels is 1:1) and never shrink
// below three quarters, so the card stays readable on small screens.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "wire/message.h"

namespace overlay {

struct Box {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Box&) const = default;
};

// T(k): k pixels at 1080 scaled to the overlay's height, truncated toward zero and saturated.
class Scale {
 public:
  explicit Scale(std::int32_t height);
  std::int32_t operator()(std::int32_t k) const;
  float factor() const { return factor_; }

 private:
  float factor_;
};

struct Frame {
  Box edges;
  std::int32_t corner = 0;  // width and height of the corner ellipse
  std::int32_t pen = 0;
  bool operator==(const Frame&) const = default;
};

// What is known before the text has been measured.
struct Plan {
  std::int32_t width = 0;  // the overlay's size
  std::int32_t height = 0;
  Scale scale{0};
  std::optional<Frame> frame;  // only for a step with an area
  std::int32_t anchor_x = 0;   // the card hangs from here ...
  std::int32_t anchor_y = 0;
  std::int32_t upper = 0;        // ... or sits above this when there is no room below
  std::int32_t font_height = 0;  // negative: a character height
  std::int32_t card_width = 0;
  std::int32_t padding = 0;
  std::int32_t disc = 0;        // diameter of the step number's disc
  std::int32_t text_width = 0;  // the width the text wraps in
  std::int32_t card_corner = 0;
  std::int32_t card_pen = 0;
};

struct Card {
  Box card;
  Box disc;  // the disc's square; the number is centred in it
  Box text;
  bool operator==(const Card&) const = default;
};

// area: left, top, right and bottom in thousandths of the overlay's width and height.
Plan plan(std::int32_t width, std::int32_t height, const std::optional<std::array<std::uint16_t, 4>>& area);
// text_height: the height of the text wrapped to plan.text_width.
Card place_card(const Plan& plan, std::int32_t text_height);
// The card's text: step number, instruction, and what to type if anything.
std::string card_text(const GuideStep& step);

}  // namespace overlay
