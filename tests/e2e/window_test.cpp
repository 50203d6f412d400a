// The host's real window under wine on the test X display: the renderer each QUORVANE_RENDERER value
// leads to, the panels' colours on the screen, and clicks through the window that reach the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "running_host.h"
#include "x_display.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Rgb;

constexpr Rgb ACCENT{37, 99, 235};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb PANEL{244, 246, 249};
constexpr Rgb BANNER_RED{185, 28, 28};
// The filled square of the copy symbol.
constexpr Rgb COPY_FILL{233, 236, 241};

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool empty() const { return right <= left || bottom <= top; }
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
};

// The X window that wine made for the window titled "Quorvane Host", and where it is.
std::optional<std::pair<std::string, Box>> find_window(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream ids(shell_output("xdotool search --onlyvisible --name '^Quorvane Host$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
      std::istringstream shell(shell_output("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
      Box box;
      int width = 0, height = 0;
      for (std::string line; std::getline(shell, line);) {
        if (line.rfind("X=", 0) == 0) box.left = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) box.top = std::atoi(line.c_str() + 2);
        if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
      }
      box.right = box.left + width;
      box.bottom = box.top + height;
      if (width >= 400 && height >= 600) return std::pair{id, box};
    }
    std::this_thread::sleep_for(250ms);
  }
  return std::nullopt;
}

Rgb pixel(const png::Image& image, int x, int y) {
  const std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 3;
  return {p[0], p[1], p[2]};
}

// Every pixel of exactly this colour inside the box.
std::vector<std::pair<int, int>> pixels_of(const png::Image& image, const Box& box, Rgb colour) {
  std::vector<std::pair<int, int>> found;
  for (int y = std::max(box.top, 0); y < std::min<int>(box.bottom, static_cast<int>(image.height)); ++y)
    for (int x = std::max(box.left, 0); x < std::min<int>(box.right, static_cast<int>(image.width)); ++x)
      if (pixel(image, x, y) == colour) found.emplace_back(x, y);
  return found;
}

Box bounds(const std::vector<std::pair<int, int>>& points) {
  if (points.empty()) return {};
  Box box{points[0].first, points[0].second, points[0].first + 1, points[0].second + 1};
  for (auto [x, y] : points) {
    box.left = std::min(box.left, x);
    box.top = std::min(box.top, y);
    box.right = std::max(box.right, x + 1);
    box.bottom = std::max(box.bottom, y + 1);
  }
  return box;
}

// Saved beside the tests' build for a person to look at.
void keep_screenshot(const png::Image& image, const std::string& name) {
  const fs::path folder = fs::current_path() / "window-screenshots";
  fs::create_directories(folder);
  if (auto saved = png::save((folder / (name + ".png")).string(), image); !saved)
    ADD_FAILURE() << "couldn't save the screenshot: " << saved.error().text;
}

// Waits until the window shows enough of every colour (in pixels), and gives that screen.
std::optional<png::Image> screen_showing(const Box& window, const std::vector<std::pair<Rgb, std::size_t>>& wanted,
                                         std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  png::Image screen;
  while (std::chrono::steady_clock::now() < deadline) {
    screen = e2e::grab_screen();
    bool all = !screen.rgb.empty();
    for (const auto& [colour, least] : wanted) all = all && pixels_of(screen, window, colour).size() >= least;
    if (all) return screen;
    std::this_thread::sleep_for(300ms);
  }
  return std::nullopt;
}

void click(const std::string& window_id, int x, int y) {
  // Without a window manager keys and clicks reach a wine window only once it has the focus.
  std::system(("xdotool windowfocus " + window_id + " >/dev/null 2>&1").c_str());
  std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " >/dev/null 2>&1").c_str());
  std::this_thread::sleep_for(200ms);
  std::system("xdotool click 1 >/dev/null 2>&1");
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

e2e::EnvChanges renderer(const char* value) { return {{"QUORVANE_RENDERER", std::string(value)}}; }

// A relaunched copy is started by wine outside the test's process group: when the test ends, every
// process whose environment names this test's data folder is ended too.
class CopiesEnded {
 public:
  explicit CopiesEnded(const e2e::RunningHost& host) : marker_("QUORVANE_DATA_DIR=" + e2e::wine_path(host.data())) {}
  CopiesEnded(const CopiesEnded&) = delete;
  CopiesEnded& operator=(const CopiesEnded&) = delete;
  ~CopiesEnded() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string environment = testenv::read_bytes(entry.path() / "environ").value_or("");
      std::replace(environment.begin(), environment.end(), '\0', '\n');
      if ((environment + "\n").find(marker_ + "\n") != std::string::npos) ::kill(std::stoi(name), SIGKILL);
    }
  }

 private:
  std::string marker_;
};

}  // namespace

TEST(HostWindow, OpenGlWindowIsDrawnAndItsButtonsReachTheHost) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt, renderer("opengl"));
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  EXPECT_TRUE(host.wait_for_log("INFO  [main] renderer: OpenGL", 10s)) << host.log();
  auto window = find_window(30s);
  ASSERT_TRUE(window) << "no window titled \"Quorvane Host\"\n" << host.log();
  auto [id, box] = *window;

  // The selected tab's accent line, the white tab row and cards, the grey central panel.
  auto home = screen_showing(box, {{ACCENT, 40}, {WHITE, 20000}, {PANEL, 20000}}, 30s);
  ASSERT_TRUE(home) << "the window was not drawn with the theme's colours";
  keep_screenshot(*home, "home-opengl");
  EXPECT_TRUE(pixels_of(*home, box, BANNER_RED).empty()) << "a sharing banner without viewers";

  // The code's own "new code" button sits left of its copy button, the lower of the two.
  const auto copy_marks = pixels_of(*home, box, COPY_FILL);
  ASSERT_FALSE(copy_marks.empty()) << "no copy buttons on the screen";
  const int lowest = bounds(copy_marks).bottom;
  std::vector<std::pair<int, int>> code_copy;
  for (auto point : copy_marks)
    if (point.second > lowest - 20) code_copy.push_back(point);
  const Box code_copy_mark = bounds(code_copy);
  // The mark is the lower right square of the symbol: the button's centre is 2 points up and left.
  const int new_code_x = code_copy_mark.centre_x() - 2 - 48;
  const int new_code_y = code_copy_mark.centre_y() - 2;
  const int codes_before = count_of(host.log(), "new one-time code made");
  click(id, new_code_x, new_code_y);
  EXPECT_TRUE(testenv::eventually([&] { return count_of(host.log(), "new one-time code made") > codes_before; }, 10s))
      << "the new-code button did not reach the host\n" << host.log();

  // With a viewer the red banner shows; its "Stop sharing" button ends every session.
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  auto sharing = screen_showing(box, {{BANNER_RED, 2000}}, 15s);
  ASSERT_TRUE(sharing) << "no sharing banner with a viewer connected";
  keep_screenshot(*sharing, "sharing-opengl");
  // The banner's rows are the ones mostly red (the viewer card's red icon is not one of them).
  std::vector<std::pair<int, int>> banner_rows;
  for (int y = box.top; y < box.bottom; ++y) {
    const auto red = pixels_of(*sharing, Box{box.left, y, box.right, y + 1}, BANNER_RED);
    if (red.size() * 2 > static_cast<std::size_t>(box.right - box.left)) banner_rows.insert(banner_rows.end(), red.begin(), red.end());
  }
  const Box banner = bounds(banner_rows);
  // The button is the widest white run inside the banner's rows, at the right.
  int best_left = -1, best_right = -1, best_y = -1;
  for (int y = banner.top; y < banner.bottom; ++y) {
    int run_left = -1;
    for (int x = banner.left; x <= banner.right; ++x) {
      const bool white = x < banner.right && pixel(*sharing, x, y) == WHITE;
      if (white && run_left < 0) run_left = x;
      if (!white && run_left >= 0) {
        if (x - run_left > best_right - best_left) best_left = run_left, best_right = x, best_y = y;
        run_left = -1;
      }
    }
  }
  ASSERT_GE(best_right - best_left, 60) << "no \"Stop sharing\" button in the banner";
  click(id, (best_left + best_right) / 2, best_y);
  EXPECT_TRUE(host.wait_for_log("host disconnects all viewers", 10s)) << host.log();
  EXPECT_TRUE(viewer->wait_ended(10s)) << "the viewer stayed connected after \"Stop sharing\"";
}

TEST(HostWindow, SoftwareRendererUsesTheCpuVulkanAdapter) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt, renderer("software"));
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  EXPECT_TRUE(host.wait_for_log("INFO  [main] renderer: DirectX 12, software only", 10s)) << host.log();
  ASSERT_TRUE(host.wait_for_log("using graphics adapter: ", 30s)) << host.log();
  const std::string log = host.log();
  EXPECT_NE(log.find("graphics adapter found: "), std::string::npos) << log;
  EXPECT_NE(log.find(" (Cpu, Vulkan)\n"), std::string::npos) << log;
  const auto used = log.substr(log.find("using graphics adapter: "));
  EXPECT_NE(used.substr(0, used.find('\n')).find("(Cpu, Vulkan)"), std::string::npos) << used;
  EXPECT_EQ(log.find("window failed"), std::string::npos) << log;
  auto window = find_window(30s);
  ASSERT_TRUE(window) << host.log();
  auto screen = screen_showing(window->second, {{ACCENT, 40}, {WHITE, 20000}, {PANEL, 20000}}, 30s);
  ASSERT_TRUE(screen) << "the Vulkan window was not drawn\n" << host.log();
  keep_screenshot(*screen, "home-software-vulkan");
}

TEST(HostWindow, DefaultRendererTriesDirect3D12AndEndsWithAWindow) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt, {{"QUORVANE_RENDERER", std::nullopt}});
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  EXPECT_TRUE(host.wait_for_log("INFO  [main] renderer: DirectX 12\n", 10s)) << host.log();
  auto window = find_window(60s);
  if (!window && !host.running() && host.log().ends_with(", Dx12)\n")) {
    // Seen on this wine: its Direct3D 12 swap chain over Vulkan can abort the whole process inside
    // winevulkan (an assertion in its loader thunks), which no program can catch.
    GTEST_SKIP() << "wine ended the process while making the Direct3D 12 swap chain\n" << host.log();
  }
  ASSERT_TRUE(window) << host.log();
  auto screen = screen_showing(window->second, {{ACCENT, 40}, {WHITE, 20000}, {PANEL, 20000}}, 30s);
  ASSERT_TRUE(screen) << "no window was drawn\n" << host.log();
  keep_screenshot(*screen, "home-default");
  const std::string log = host.log();
  // On wine the Direct3D 12 adapter runs over vkd3d: it draws, or the chain goes on with "software".
  const bool direct3d = log.find(", Dx12)\n") != std::string::npos && log.find("window failed") == std::string::npos;
  const bool relaunched = log.find("restarting with renderer 'software'") != std::string::npos;
  EXPECT_TRUE(direct3d || relaunched) << log;
  std::printf("default renderer: %s\n", direct3d ? "Direct3D 12" : "relaunched with software");
}

// Without any Vulkan driver neither GPU renderer finds an adapter: the chain ends with OpenGL, and
// every process that gave up its window gave up its rendezvous connection too.
TEST(HostWindow, WithoutVulkanTheChainEndsWithOpenGlAndOneHostOnline) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt,
                        {{"QUORVANE_RENDERER", std::nullopt}, {"VK_ICD_FILENAMES", "/nonexistent/quorvane-icd.json"}});
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  ASSERT_TRUE(host.wait_for_log("INFO  [main] renderer: OpenGL", 60s)) << host.log();
  const std::string log = host.log();
  EXPECT_NE(log.find("restarting with renderer 'software'"), std::string::npos) << log;
  EXPECT_NE(log.find("restarting with renderer 'opengl'"), std::string::npos) << log;
  auto window = find_window(30s);
  ASSERT_TRUE(window) << host.log();
  ASSERT_TRUE(screen_showing(window->second, {{ACCENT, 40}, {WHITE, 20000}}, 30s)) << host.log();
  // The last copy is the one host with this ID: the processes before it closed their connections
  // to the rendezvous server (the host's ends of those connections are the ones to its port).
  auto host_connections = [] {
    return std::atoi(shell_output("ss -Htn state established '( dport = :21116 )' | wc -l").c_str());
  };
  EXPECT_TRUE(testenv::eventually([&] { return host_connections() == 1; }, 15s))
      << host_connections() << " connections to the rendezvous server\n" << host.log();
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  auto sharing = screen_showing(window->second, {{BANNER_RED, 2000}}, 15s);
  EXPECT_TRUE(sharing) << "the viewer was admitted by a process without a window\n" << host.log();
}

namespace {

// Whether a visible window of exactly this title is on the display now.
bool window_titled(const std::string& title) {
  return !shell_output("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").empty();
}

}  // namespace

// When not even OpenGL opens the window, the box that says so waits for the person at the computer:
// nothing left over from the failed window ends it.
TEST(HostWindow, TheBoxAfterAFailedStartStaysOnTheScreen) {
  // Mesa then offers OpenGL 2.0 only, which the OpenGL 3 renderer cannot start on.
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt,
                        {{"QUORVANE_RENDERER", "opengl"}, {"MESA_GL_VERSION_OVERRIDE", "2.0"}});
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  ASSERT_TRUE(host.wait_for_log("INFO  [main] window failed to open: ", 30s)) << host.log();
  EXPECT_EQ(host.log().find("restarting with renderer"), std::string::npos) << "OpenGL is the end of the chain";
  ASSERT_TRUE(testenv::eventually([] { return window_titled("Quorvane"); }, 15s)) << "no box titled \"Quorvane\"";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(window_titled("Quorvane")) << "the box closed by itself";
  EXPECT_TRUE(host.running()) << "the program ended while its box should be waiting";
}

// A Windows without Direct3D 12 still starts the program: the GPU renderer finds Vulkan's adapters
// alone and opens the window on one.
TEST(HostWindow, WithoutDirect3D12TheProgramStartsAndDrawsWithVulkan) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt,
                        {{"QUORVANE_RENDERER", std::nullopt}, {"WINEDLLOVERRIDES", "mscoree,mshtml=;d3d12,dxgi=d"}});
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  ASSERT_TRUE(host.wait_for_log("using graphics adapter: ", 30s)) << host.log();
  const std::string log = host.log();
  EXPECT_EQ(log.find(", Dx12)"), std::string::npos) << log;
  EXPECT_EQ(log.find("window failed"), std::string::npos) << log;
  auto window = find_window(30s);
  ASSERT_TRUE(window) << host.log();
  ASSERT_TRUE(screen_showing(window->second, {{ACCENT, 40}, {WHITE, 20000}, {PANEL, 20000}}, 30s)) << host.log();
}
