/*
 * Chooses a graphics adapter for the renderer and returns its index in the caller's list. Every
 * adapter offered is logged. The ones that cannot present to the surface are dropped, and so are
 * the non-CPU ones when software_only is set. The rest are ranked by device type, with Direct3D 12
 * winning a tie. A parallel positions vector maps the winner back to its index in the original
 * list.
 */
#include "ui/adapter.h"

#include <vector>

#include "logging/applog.h"
#include "text/textfmt.h"

namespace ui {
namespace {

// Lower is preferred: discrete 0, integrated 1, virtual 2, CPU 3, Other 4.
int type_rank(DeviceType type) {
  switch (type) {
    case DeviceType::DiscreteGpu:
      return 0;
    case DeviceType::IntegratedGpu:
      return 1;
    case DeviceType::VirtualGpu:
      return 2;
    case DeviceType::Cpu:
      return 3;
    case DeviceType::Other:
      break;
  }
  return 4;
}

bool strictly_better(const GraphicsAdapter& candidate, const GraphicsAdapter& chosen) {
  const int candidate_rank = type_rank(candidate.type);
  const int chosen_rank = type_rank(chosen.type);
  if (candidate_rank != chosen_rank) return candidate_rank < chosen_rank;
  // When both rank and backend are equal the current choice stays, so the earliest adapter wins:
  // two discrete Vulkan adapters at 0 and 2 give 0.
  return candidate.backend == GraphicsBackend::Dx12 && chosen.backend != GraphicsBackend::Dx12;
}

std::string describe(const GraphicsAdapter& adapter) {
  return textfmt::format("{} ({}, {})", adapter.name, device_type_name(adapter.type), backend_name(adapter.backend));
}

}  // namespace

std::string_view device_type_name(DeviceType type) {
  switch (type) {
    case DeviceType::IntegratedGpu:
      return "IntegratedGpu";
    case DeviceType::DiscreteGpu:
      return "DiscreteGpu";
    case DeviceType::VirtualGpu:
      return "VirtualGpu";
    case DeviceType::Cpu:
      return "Cpu";
    case DeviceType::Other:
      break;
  }
  return "Other";
}

std::string_view backend_name(GraphicsBackend backend) {
  return backend == GraphicsBackend::Dx12 ? "Dx12" : "Vulkan";
}

// An empty span gives 0, which is not an index into it; select_graphics_adapter calls this only
// after it has made sure acceptable is not empty.
std::size_t best_adapter(std::span<const GraphicsAdapter> candidates) {
  std::size_t chosen = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (strictly_better(candidates[i], candidates[chosen])) chosen = i;
  }
  return chosen;
}

std::expected<std::size_t, std::string> select_graphics_adapter(bool software_only,
                                                                std::span<const GraphicsAdapter> adapters,
                                                                const SurfaceCheck& surface) {
  std::vector<GraphicsAdapter> acceptable;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const GraphicsAdapter& adapter = adapters[i];
    applog::log_info("graphics adapter found: " + describe(adapter));
    // An empty SurfaceCheck skips this test, so every adapter passes it.
    if (surface && !surface(i)) continue;
    if (software_only && adapter.type != DeviceType::Cpu) continue;
    acceptable.push_back(adapter);
    positions.push_back(i);
  }
  if (acceptable.empty()) return std::unexpected(std::string(NO_ADAPTER));
  const std::size_t best = best_adapter(acceptable);
  applog::log_info("using graphics adapter: " + describe(acceptable[best]));
  // Example: with adapters [CPU, discrete Vulkan, discrete Dx12] where the third cannot present,
  // acceptable is the first two, best is 1, and positions[1] returns 1.
  return positions[best];
}

}  // namespace ui
