// The GPU renderer: Vulkan's devices and Direct3D 12's adapters in one list, the best one chosen.
#include <cstdio>
#include <utility>

#include "ui/render/renderer_win.h"

namespace ui::render {

std::string hresult_text(const char* what, long result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(what) + " failed (" + code + ")";
}

Made make_gpu(HWND window, bool software_only) {
  // Vulkan first, so the same card offered by both is found on Direct3D 12 by the preference.
  std::unique_ptr<AdapterSource> sources[] = {vulkan_adapters(window), dx12_adapters(window)};
  std::vector<GraphicsAdapter> offered;
  std::vector<std::pair<AdapterSource*, std::size_t>> owners;
  for (auto& source : sources) {
    std::vector<GraphicsAdapter> found = source->adapters();
    for (std::size_t i = 0; i < found.size(); ++i) {
      offered.push_back(std::move(found[i]));
      owners.emplace_back(source.get(), i);
    }
  }
  auto presents = [&](std::size_t at) { return owners[at].first->can_present(owners[at].second); };
  auto chosen = select_graphics_adapter(software_only, offered, presents);
  if (!chosen) return std::unexpected(chosen.error());
  auto [source, index] = owners[*chosen];
  // The other back end lets go of the window (Vulkan holds a surface on it) before the chosen one
  // makes its swap chain there.
  for (auto& other : sources) {
    if (other.get() != source) other.reset();
  }
  return source->make(index);
}

}  // namespace ui::render
