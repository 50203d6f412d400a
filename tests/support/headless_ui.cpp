#include "headless_ui.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cstdint>
#include <span>

#include "loopback_pair.h"
#include "viewjson/viewjson.h"

namespace headless_ui {

Context::Context() {
  context_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(800, 600);
  io.DeltaTime = 1.0f / 60;
  io.ClipboardUserData = &clipboard_;
  io.SetClipboardTextFn = [](void* user, const char* text) {
    static_cast<std::vector<std::string>*>(user)->push_back(text);
  };
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  // Thin lines as geometry: shapes() finds an outline by its vertices.
  ImGui::GetStyle().AntiAliasedLinesUseTex = false;
}

Context::~Context() { ImGui::DestroyContext(context_); }

void Context::frame(const std::function<void()>& draw) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  content_ = ImRect(start, ImVec2(start.x + avail.x, start.y + avail.y));
  draw();
  ImGui::End();
  ImGui::Render();
}

void Context::click(ImVec2 at, const std::function<void()>& draw) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = at;
  frame(draw);
  io.MouseDown[0] = true;
  frame(draw);
  io.MouseDown[0] = false;
  frame(draw);
}

std::string Context::drawn_text(const std::function<void()>& draw) {
  clipboard_.clear();
  // The log ends with the window and goes to the clipboard.
  frame([&] {
    ImGui::LogToClipboard();
    draw();
  });
  return clipboard_.empty() ? std::string() : clipboard_.back();
}

std::vector<ImRect> shapes(ImU32 colour) {
  std::vector<ImRect> found;
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return found;
  for (int list = 0; list < data->CmdListsCount; ++list) {
    // A shape's anti-aliased fringe is its colour made transparent: it belongs to the run, but
    // only the opaque vertices, half a point inside the edge, give the bounds.
    bool in_run = false;
    for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
      const bool same = (vertex.col & ~IM_COL32_A_MASK) == (colour & ~IM_COL32_A_MASK);
      if (same && !in_run) found.emplace_back(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
      if (same && (vertex.col & IM_COL32_A_MASK) == IM_COL32_A_MASK) found.back().Add(vertex.pos);
      in_run = same;
    }
  }
  std::erase_if(found, [](const ImRect& shape) { return shape.Min.x > shape.Max.x; });
  for (ImRect& shape : found) shape.Expand(0.5f);
  return found;
}

ImRect Context::item_rect(const char* label, const std::function<void()>& draw) {
  // The toolkit keeps the rectangle of its navigation item: make the wanted item that one.
  ImRect found;
  frame([&] {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->NavRectRel[0] = ImRect();
    g.NavId = ImGui::GetID(label);
    g.NavWindow = window;
    g.NavLayer = ImGuiNavLayer_Main;
    draw();
    found = ImGui::WindowRectRelToAbs(window, window->NavRectRel[0]);
    g.NavId = 0;
  });
  EXPECT_GT(found.GetWidth(), 0.0f) << "no item " << label;
  return found;
}

IpcApp::IpcApp() : client_(std::make_shared<ipc::IpcClient>()) {
  auto pair = loopback_pair::make_pair();
  EXPECT_TRUE(pair.has_value());
  if (pair) {
    *client_->writer.lock() = std::move(pair->first);
    reader_ = std::move(pair->second);
    (void)reader_.set_read_timeout(std::chrono::seconds(10));
  }
  app.backend.value = HostBackend::Ipc{client_};
}

std::vector<UiCommand> IpcApp::sent() {
  const UiCommand end{UiCommand::DismissError{}};
  ipc::send_command(*client_, end);
  std::vector<UiCommand> commands;
  while (true) {
    auto line_end = pending_.find('\n');
    if (line_end == std::string::npos) {
      std::uint8_t buffer[4096];
      auto got = reader_.read_some(std::span(buffer));
      if (!got || *got == 0) {
        ADD_FAILURE() << "the command stream ended";
        return commands;
      }
      pending_.append(reinterpret_cast<const char*>(buffer), *got);
      continue;
    }
    auto command = viewjson::read_ui_command(std::string_view(pending_).substr(0, line_end));
    pending_.erase(0, line_end + 1);
    if (!command) {
      ADD_FAILURE() << command.error();
      continue;
    }
    if (*command == end) return commands;
    commands.push_back(std::move(*command));
  }
}

}  // namespace headless_ui
