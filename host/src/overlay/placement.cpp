/*
 * Turns the overlay's size and an optional step area into drawing geometry in two stages. plan
 * fixes everything known before the text is measured, scaled by a Scale built from the height.
 * place_card then places the card, disc and text boxes once the wrapped text height is known.
 * Coordinates are worked out in 64 bits and saturated into 32-bit boxes.
 */
#include "overlay/placement.h"

#include <algorithm>
#include <limits>

#include "text/textfmt.h"

namespace overlay {

namespace {
// The area comes from a viewer and the size from the desktop: products are taken in 64 bits and
// every coordinate saturates instead of wrapping.
std::int32_t clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

Box box(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  return {clamp32(left), clamp32(top), clamp32(right), clamp32(bottom)};
}

// The pens stay visible however small the scale.
std::int32_t at_least(std::int32_t width, std::int32_t below, std::int32_t fallback) {
  return width < below ? fallback : width;
}
}  // namespace

// Example: height 720 gives 0.667, which is raised to 0.75, so t(20) is 15; height 2160 gives 2.
Scale::Scale(std::int32_t height) : factor_(std::max(static_cast<float>(height) / 1080.0f, 0.75f)) {}

std::int32_t Scale::operator()(std::int32_t k) const {
  float scaled = static_cast<float>(k) * factor_;
  // 2^31 is exact in a float; anything at or beyond either end saturates.
  if (scaled >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

Plan plan(std::int32_t width, std::int32_t height, const std::optional<std::array<std::uint16_t, 4>>& area) {
  Plan out;
  out.width = width;
  out.height = height;
  out.scale = Scale(height);
  const Scale& t = out.scale;
  if (area) {
    auto [a, b, c, d] = *area;
    std::int64_t w = width, h = height;
    // Thousandths become pixels, widened by t(6) on each side: at 1920x1080 an area left of 250
    // gives 480 - 6 = 474.
    Frame frame{box(w * a / 1000 - t(6), h * b / 1000 - t(6), w * c / 1000 + t(6), h * d / 1000 + t(6)),
                t(14), at_least(t(5), 4, 3)};
    out.anchor_x = frame.edges.left;
    out.anchor_y = frame.edges.bottom;
    out.upper = frame.edges.top;
    out.frame = frame;
  } else {
    out.anchor_x = clamp32(std::int64_t{width / 2} - t(180));
    out.anchor_y = height / 3;
    out.upper = height / 3;
  }
  out.font_height = clamp32(-std::int64_t{t(20)});
  out.card_width = t(420);
  out.padding = t(14);
  out.disc = t(30);
  // Leaves one padding left of the disc, one between the disc and the text and one on the right,
  // as place_card lays them out: at 1080, 420 - 30 - 42 = 348.
  out.text_width = clamp32(std::int64_t{out.card_width} - out.disc - 3 * std::int64_t{out.padding});
  out.card_corner = t(16);
  out.card_pen = at_least(t(3), 3, 2);
  return out;
}

Card place_card(const Plan& plan, std::int32_t text_height) {
  const Scale& t = plan.scale;
  std::int64_t p = plan.padding, card_width = plan.card_width;
  std::int64_t card_height = std::int64_t{text_height} + 2 * p;
  std::int64_t top = std::int64_t{plan.anchor_y} + t(12);
  // A card that would come within t(50) of the bottom moves above upper instead, but never closer
  // than t(10) to the top.
  if (top + card_height > std::int64_t{plan.height} - t(50)) {
    top = std::max<std::int64_t>(std::int64_t{plan.upper} - t(12) - card_height, t(10));
  }
  std::int64_t bottom = top + card_height;
  std::int64_t margin = t(10);
  // Kept inside a t(10) margin: at width 1920 and card width 420 the left is at most 1490, and a
  // card wider than the overlay starts at the margin.
  std::int64_t left =
      plan.anchor_x < margin
          ? margin
          : std::min<std::int64_t>(plan.anchor_x, std::max(margin, plan.width - card_width - margin));
  return {box(left, top, left + card_width, bottom),
          box(left + p, top + p, left + p + plan.disc, top + p + plan.disc),
          box(left + 2 * p + plan.disc, top + p, left + card_width - p, bottom - p)};
}

std::string card_text(const GuideStep& step) {
  std::string text =
      textfmt::format("Your supporter suggests \u00b7 {}/{}\n{}", step.index, step.total, step.instruction);
  if (!step.type_text.empty()) text += textfmt::format("\nType: {}", step.type_text);
  return text;
}

}  // namespace overlay
