#pragma once
// Choosing the graphics adapter for the GPU renderer among the Vulkan and Direct3D 12 adapters.
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ui {

// In the order of Vulkan's device types; the names are what the log shows.
enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
enum class GraphicsBackend { Vulkan, Dx12 };

struct GraphicsAdapter {
  std::string name;
  DeviceType type = DeviceType::Other;
  GraphicsBackend backend = GraphicsBackend::Vulkan;
};

std::string_view device_type_name(DeviceType type);
std::string_view backend_name(GraphicsBackend backend);

// Whether the adapter at this index can present to the window's surface. Empty when there is no
// surface.
using SurfaceCheck = std::function<bool(std::size_t index)>;

inline constexpr std::string_view NO_ADAPTER = "no usable graphics adapter (not even Windows' software renderer)";

// The index of the best of the candidates: the first, replaced by any later one that is strictly
// better (a lower device-type rank, or the same rank on Direct3D 12 where the choice is not).
std::size_t best_adapter(std::span<const GraphicsAdapter> candidates);

// Logs every adapter offered, keeps those that can present (and, with software_only, CPU ones),
// logs and returns the index of the best of them into adapters, or NO_ADAPTER.
std::expected<std::size_t, std::string> select_graphics_adapter(bool software_only,
                                                                std::span<const GraphicsAdapter> adapters,
                                                                const SurfaceCheck& surface);

}  // namespace ui
