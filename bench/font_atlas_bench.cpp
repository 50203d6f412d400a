// The window's font atlas at 100, 150, 200 and 300 %, built from the faces that stand in for the
// Windows ones (fonts-dejavu-core and fonts-symbola, as in the tests): the texture's size, the CPU
// copies of its pixels while the renderer makes the texture and after, and the process's memory
// with the texture counted as if it lived in the process (a software renderer's does). One scale
// per run for the process's figure: bench_font_atlas_bench --benchmark_filter=BM_FontAtlas/300
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "imgui.h"
#include "ui/font_file.h"
#include "ui/fonts.h"

namespace {

constexpr const char* FONTS = "/usr/share/fonts/truetype/";

ui::FontFile read(const std::string& path) {
  std::ifstream in(FONTS + path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::make_shared<const std::string>(bytes.str());
}

// The faces as wine's replacements give them under the Windows names.
ui::FontFaces faces() {
  struct Files final : ui::FontSource {
    std::map<std::string, std::pair<std::string, std::string>> names{
        {"Segoe UI", {"dejavu/DejaVuSans.ttf", "dejavu/DejaVuSans-Bold.ttf"}},
        {"Consolas", {"dejavu/DejaVuSansMono.ttf", "dejavu/DejaVuSansMono-Bold.ttf"}},
        {"Segoe UI Emoji", {"ancient-scripts/Symbola_hint.ttf", "ancient-scripts/Symbola_hint.ttf"}}};
    std::optional<ui::SystemFace> find(const std::string& name, bool bold) override {
      auto found = names.find(name);
      if (found == names.end()) return std::nullopt;
      return ui::SystemFace{name, bold, read(bold ? found->second.second : found->second.first)};
    }
    std::vector<bool> has_glyphs(const ui::SystemFace& face, std::u32string_view characters) override {
      const font_file::CharacterMap map(*face.bytes);
      std::vector<bool> has;
      for (char32_t c : characters) has.push_back(map.has(c));
      return has;
    }
  } files;
  return ui::choose_faces(files);
}

// VmRSS (now, once the allocator gave back what it holds free) or VmHWM (the peak).
double process_mb(const char* field) {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  return 0.0;
}

constexpr double MB = 1024.0 * 1024.0;

void BM_FontAtlas(benchmark::State& state) {
  const float scale = static_cast<float>(state.range(0)) / 100.0f;
  const ui::FontFaces chosen = faces();
  if (!chosen.regular || chosen.symbols.empty())
    state.SkipWithError("fonts-dejavu-core and fonts-symbola are needed");
  ImGuiContext* context = ImGui::CreateContext();
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  int width = 0, height = 0;
  double copies = 0.0, kept = 0.0;
  for (auto _ : state) {
    ui::Fonts fonts = ui::load_fonts(ImGui::GetIO(), chosen, scale);
    ui::FontTexture texture;
    texture.due(atlas);
    unsigned char* pixels = nullptr;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);     // what the renderer reads to make the texture
    copies = static_cast<double>(width) * height * 5 / MB;  // the alpha and the RGBA copies
    texture.made(atlas);
    kept = (atlas.TexPixelsAlpha8 ? width * height : 0) + (atlas.TexPixelsRGBA32 ? width * height * 4 : 0);
    kept /= MB;
    benchmark::DoNotOptimize(fonts);
  }
  const double texture_mb = static_cast<double>(width) * height * 4 / MB;
  state.counters["tex_w"] = width;
  state.counters["tex_h"] = height;
  state.counters["texture_MB"] = texture_mb;
  state.counters["cpu_copies_MB"] = copies;
  state.counters["cpu_kept_MB"] = kept;
  const double now = process_mb("VmRSS:"), peak = process_mb("VmHWM:");
  state.counters["rss_MB"] = now;
  state.counters["peak_MB"] = peak;
  state.counters["rss_and_texture_MB"] = now + texture_mb;
  std::printf(
      "%3d %%: texture %d x %d (%.0f MB), CPU copies %.0f MB while uploading, %.0f MB kept; process %.0f MB "
      "(peak %.0f), with the texture %.0f MB\n",
      static_cast<int>(state.range(0)), width, height, texture_mb, copies, kept, now, peak, now + texture_mb);
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_FontAtlas)->Arg(100)->Arg(150)->Arg(200)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
