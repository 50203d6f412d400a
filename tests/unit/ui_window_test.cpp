/*
 * Unit tests for how the host window starts: reading the renderer value and its fallback order,
 * choosing a graphics adapter while logging each one offered, and the window chain that opens a
 * renderer, hands over and relaunches a copy with the next renderer, or shows a message box.
 * FakeWindowSystem scripts the platform's open, relaunch and message box calls and records their
 * order. ScriptedWindow drives a RendererRecovery on a fake clock so run_window_chain can be
 * checked against recorded calls and captured log lines. Further cases cover splitting the program
 * off a command line, starting minimized, the app's first frames and the swap chain's size after
 * it goes out of date.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/config.h"
#include "headless_ui.h"
#include "ipc/client.h"
#include "log_capture.h"
#include "testenv.h"
#include "ui/adapter.h"
#include "ui/frame.h"
#include "ui/command_line_args.h"
#include "ui/renderer_choice.h"
#include "ui/renderer_recovery.h"
#include "ui/swap_chain_size.h"
#include "ui/window.h"
#include "unattended/autostart.h"

using ui::DeviceType;
using ui::GraphicsAdapter;
using ui::GraphicsBackend;
using ui::Renderer;

// Only the exact lowercase strings "opengl" and "software" change the renderer. A different case,
// a trailing space, an empty string or no value all give Gpu. Each row also checks the log line
// and the next renderer in the fallback order: Gpu goes to "software", GpuSoftware goes to
// "opengl", and OpenGL has none.
TEST(WindowRenderer, OnlyTheExactValuesPickOpenGlOrSoftware) {
  struct Row {
    std::optional<std::string> value;
    Renderer renderer;
    const char* line;
    // The renderer a relaunched copy would get after this one fails; nullopt ends the chain.
    std::optional<std::string> next;
  } rows[] = {
      {std::nullopt, Renderer::Gpu, "renderer: DirectX 12", "software"},
      {"opengl", Renderer::OpenGL, "renderer: OpenGL", std::nullopt},
      {"software", Renderer::GpuSoftware, "renderer: DirectX 12, software only", "opengl"},
      {"OpenGL", Renderer::Gpu, "renderer: DirectX 12", "software"},
      {"Software", Renderer::Gpu, "renderer: DirectX 12", "software"},
      {"opengl ", Renderer::Gpu, "renderer: DirectX 12", "software"},
      {"", Renderer::Gpu, "renderer: DirectX 12", "software"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)"));
    const Renderer renderer = ui::renderer_from(row.value);
    EXPECT_EQ(renderer, row.renderer);
    EXPECT_EQ(ui::renderer_line(renderer), row.line);
    std::optional<std::string> next;
    // The returned value is turned into a std::string so that the optional compares directly with
    // the row's expected value.
    if (auto value = ui::next_renderer(renderer)) next = std::string(*value);
    EXPECT_EQ(next, row.next);
  }
}

namespace {

// Builds an adapter from name, device type and back end, in that order, to keep the rows compact.
GraphicsAdapter adapter(const char* name, DeviceType type, GraphicsBackend backend) { return {name, type, backend}; }

}  // namespace

// The rows fix the ranking the test expects. The device type's rank comes before the back end:
// discrete over integrated, integrated over CPU, virtual over CPU, and other last. Direct3D 12
// beats Vulkan only for an otherwise equal adapter, and among equals the earliest index wins. With
// the software flag only CPU adapters qualify, and a surface check can rule an adapter out.
TEST(WindowAdapter, ThePreferredAcceptableAdapterIsChosen) {
  const GraphicsAdapter warp = adapter("Microsoft Basic Render Driver", DeviceType::Cpu, GraphicsBackend::Dx12);
  const GraphicsAdapter llvmpipe = adapter("llvmpipe (LLVM 15.0.6, 256 bits)", DeviceType::Cpu, GraphicsBackend::Vulkan);
  const GraphicsAdapter intel_vk = adapter("Intel UHD 630", DeviceType::IntegratedGpu, GraphicsBackend::Vulkan);
  const GraphicsAdapter nvidia_vk = adapter("GeForce RTX 3060", DeviceType::DiscreteGpu, GraphicsBackend::Vulkan);
  const GraphicsAdapter nvidia_dx = adapter("GeForce RTX 3060", DeviceType::DiscreteGpu, GraphicsBackend::Dx12);
  const GraphicsAdapter virtual_gpu = adapter("Virtual", DeviceType::VirtualGpu, GraphicsBackend::Vulkan);
  const GraphicsAdapter other = adapter("Other", DeviceType::Other, GraphicsBackend::Dx12);
  struct Row {
    const char* name;
    std::vector<GraphicsAdapter> adapters;
    bool software;
    std::vector<bool> presents;  // empty: no surface given
    // Index into adapters of the expected choice; nullopt means the call is expected to return an
    // error.
    std::optional<std::size_t> chosen;
  } rows[] = {
      {"a CPU adapter alone is used without the software flag", {warp}, false, {}, 0},
      {"discrete over integrated", {intel_vk, nvidia_vk}, false, {}, 1},
      {"the same card on Direct3D 12 over Vulkan listed first", {nvidia_vk, nvidia_dx}, false, {}, 1},
      {"Direct3D 12 listed first stays", {nvidia_dx, nvidia_vk}, false, {}, 0},
      {"the rank goes before the back end", {warp, intel_vk}, false, {}, 1},
      {"virtual before CPU, other last", {other, llvmpipe, virtual_gpu}, false, {}, 2},
      {"of equal ones the first", {llvmpipe, adapter("second", DeviceType::Cpu, GraphicsBackend::Vulkan)}, false, {}, 0},
      {"software takes only CPU adapters", {nvidia_dx, intel_vk, llvmpipe}, true, {}, 2},
      {"software without a CPU adapter", {nvidia_dx, intel_vk}, true, {}, std::nullopt},
      {"one that cannot present is skipped", {nvidia_dx, intel_vk}, false, {false, true}, 1},
      {"none presents", {nvidia_dx}, false, {false}, std::nullopt},
      {"nothing offered", {}, false, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui::SurfaceCheck surface;
    // With no presents the SurfaceCheck stays empty. Otherwise the lambda answers per adapter
    // index, so presents must be as long as adapters.
    if (!row.presents.empty()) surface = [&](std::size_t index) { return bool(row.presents[index]); };
    // Capture starts here, so each row sees only its own selection messages.
    testenv::LogCapture log;
    auto chosen = ui::select_graphics_adapter(row.software, row.adapters, surface);
    std::vector<std::string> expected;
    // Every offered adapter is expected to be logged once, in offered order, before any choice
    // line, whether or not it qualifies.
    for (const auto& offered : row.adapters) {
      expected.push_back("graphics adapter found: " + offered.name + " (" + std::string(ui::device_type_name(offered.type)) +
                         ", " + std::string(ui::backend_name(offered.backend)) + ")");
    }
    if (row.chosen) {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(*chosen, *row.chosen);
      // The last expected line names the chosen adapter, in the same format as the found lines.
      const auto& used = row.adapters[*row.chosen];
      expected.push_back("using graphics adapter: " + used.name + " (" + std::string(ui::device_type_name(used.type)) +
                         ", " + std::string(ui::backend_name(used.backend)) + ")");
    } else {
      ASSERT_FALSE(chosen.has_value());
      // On failure no "using" line is logged, so only the found lines remain expected.
      EXPECT_EQ(chosen.error(), "no usable graphics adapter (not even Windows' software renderer)");
    }
    EXPECT_EQ(log.messages(), expected);
  }
  // Three type names are also checked directly; each is spelled like its enumerator.
  EXPECT_EQ(ui::device_type_name(DeviceType::IntegratedGpu), "IntegratedGpu");
  EXPECT_EQ(ui::device_type_name(DeviceType::Other), "Other");
  EXPECT_EQ(ui::device_type_name(DeviceType::VirtualGpu), "VirtualGpu");
}

namespace {

// The platform's side of the window, scripted: which renderers open, which copies start.
struct FakeWindowSystem {
  // Renderers whose open succeeds; any other renderer fails with "no device". A default fake lists
  // none, so every open fails.
  std::vector<Renderer> working;
  // When false, relaunch returns nullopt, meaning no copy started.
  bool copies_start = true;
  // Exit code of a started copy; run_window_chain hands it back as its own result, which is why
  // the tests expect 7.
  int copy_exit_code = 7;

  // Each open call as (renderer, minimized), in call order.
  std::vector<std::pair<Renderer, bool>> opened;
  // The renderer value each relaunch was asked for.
  std::vector<std::string> relaunched;
  std::vector<std::string> boxes;
  // One shared log of "open", "relaunch" and "box" entries, so a test can check the order of calls
  // across the callbacks; tests append "hand over" to it too.
  std::vector<std::string> order;

  // The callbacks capture this, so the fake must outlive every WindowSystem it returns.
  ui::WindowSystem system() {
    return ui::WindowSystem{
        .open = [this](Renderer renderer, bool minimized) -> std::expected<void, std::string> {
          opened.emplace_back(renderer, minimized);
          order.push_back("open");
          for (Renderer good : working) {
            // Success only if the requested renderer appears in working.
            if (good == renderer) return {};
          }
          return std::unexpected(std::string("no device"));
        },
        .relaunch = [this](std::string_view value) -> std::optional<int> {
          relaunched.emplace_back(value);
          order.push_back("relaunch");
          if (!copies_start) return std::nullopt;
          return copy_exit_code;
        },
        .message_box = [this](const std::string& text) {
          boxes.push_back(text);
          order.push_back("box");
        },
    };
  }
};

}  // namespace

// The second argument answers whether to open minimized; it returns true here, and the single open
// call records it. With Gpu working the chain relaunches nothing, shows no box, never calls the
// hand-over callback and returns nullopt.
TEST(WindowChain, AWorkingRendererRunsTheWindowAndNothingElse) {
  FakeWindowSystem fake;
  fake.working = {Renderer::Gpu};
  testenv::LogCapture log;
  int handed_over = 0;
  auto code = ui::run_window_chain(std::nullopt, [] { return true; }, fake.system(), [&] { ++handed_over; });
  EXPECT_EQ(code, std::nullopt);
  EXPECT_EQ(fake.opened, (std::vector<std::pair<Renderer, bool>>{{Renderer::Gpu, true}}));
  EXPECT_TRUE(fake.relaunched.empty());
  EXPECT_TRUE(fake.boxes.empty());
  EXPECT_EQ(handed_over, 0);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"renderer: DirectX 12"});
}

// Every open fails, so the chain calls the hand-over callback before relaunching with the next
// renderer, then returns the copy's exit code. The "OpenGL" row shows that a wrongly cased value
// falls back to Gpu and therefore relaunches with "software".
TEST(WindowChain, AFailedWindowHandsOverThenStartsTheNextRendererAndEndsWithItsCode) {
  struct Row {
    std::optional<std::string> value;
    std::string next;
    std::string line;
  } rows[] = {
      {std::nullopt, "software", "renderer: DirectX 12"},
      {"OpenGL", "software", "renderer: DirectX 12"},
      {"software", "opengl", "renderer: DirectX 12, software only"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.next);
    FakeWindowSystem fake;
    testenv::LogCapture log;
    // The hand-over lambda writes into the fake's order log, so its place between open and
    // relaunch can be checked.
    auto code = ui::run_window_chain(row.value, [] { return false; }, fake.system(), [&] { fake.order.push_back("hand over"); });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(fake.relaunched, std::vector<std::string>{row.next});
    // The copy must be the only host with this ID from its start.
    EXPECT_EQ(fake.order, (std::vector<std::string>{"open", "hand over", "relaunch"}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  row.line, "window failed (no device); restarting with renderer '" + row.next + "'"}));
  }
}

// The box appears when OpenGL, the last renderer, fails, and also when the copy with the next
// renderer cannot start; in both cases the chain returns nullopt.
TEST(WindowChain, OpenGlFailingOrACopyThatCannotStartShowsTheBox) {
  // The box quotes the open error between blank lines.
  const std::string box =
      "Quorvane could not open its window:\n\nno device\n\nNeither DirectX 12 nor OpenGL worked on this computer. "
      "Please update Windows and the graphics driver. Details are in host.log.";
  {
    FakeWindowSystem fake;
    testenv::LogCapture log;
    // OpenGL has no next renderer, so no relaunch is tried and only the failure line follows the
    // renderer line.
    auto code = ui::run_window_chain("opengl", [] { return false; }, fake.system(), {});
    EXPECT_EQ(code, std::nullopt);
    EXPECT_TRUE(fake.relaunched.empty());
    EXPECT_EQ(fake.boxes, std::vector<std::string>{box});
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"renderer: OpenGL", "window failed to open: no device"}));
  }
  {
    FakeWindowSystem fake;
    // The relaunch returns nullopt, so after the restart line the chain logs the open failure and
    // shows the box.
    fake.copies_start = false;
    testenv::LogCapture log;
    auto code = ui::run_window_chain("software", [] { return false; }, fake.system(), {});
    EXPECT_EQ(code, std::nullopt);
    EXPECT_EQ(fake.relaunched, std::vector<std::string>{"opengl"});
    EXPECT_EQ(fake.boxes, std::vector<std::string>{box});
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"renderer: DirectX 12, software only",
                                                        "window failed (no device); restarting with renderer 'opengl'",
                                                        "window failed to open: no device"}));
  }
}

// The program part runs to the first space or tab outside quotes, so "C:\odd"name.exe counts as
// one program, and the blanks after it are skipped. The rest is returned as given, with double
// spaces and quotes kept.
TEST(WindowRelaunch, TheCopyGetsTheArgumentsAsGiven) {
  struct Row {
    const wchar_t* command_line;
    const wchar_t* arguments;
  } rows[] = {
      {L"QuorvaneHost.exe", L""},
      {L"QuorvaneHost.exe --autostart", L"--autostart"},
      {L"\"C:\\Program Files\\Quorvane\\QuorvaneHost.exe\" --autostart  \"a b\"", L"--autostart  \"a b\""},
      {L"\"C:\\Program Files\\Quorvane\\QuorvaneHost.exe\"", L""},
      {L"C:\\Quorvane\\QuorvaneHost.exe\t \tx", L"x"},
      {L"\"C:\\odd\"name.exe y", L"y"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ui::command_line_arguments(row.command_line), row.arguments);
  }
}

namespace {

using Outcome = std::expected<void, std::string>;

// A window whose renderer presents by a script (an error is a lost device), one present every so
// many seconds of a fake clock, and whose remade renderers come from another script; once the
// presents run out the user closes the window.
struct ScriptedWindow {
  // One outcome per frame, popped as each one is presented.
  std::deque<Outcome> presents;
  // Outcomes of successive remakes, used up in order.
  std::deque<Outcome> remakes;
  // Fake time added before each present.
  std::chrono::seconds every{1};
  // Counts remake calls, including any beyond the script.
  int remade = 0;

  // Plays the script through a RendererRecovery: each present moves the fake clock on by every and
  // passes the outcome to presented(). The first error presented() returns ends the run as the
  // window's failure. Running out of presents counts as the user closing the window, which is a
  // success.
  Outcome run() {
    ui::RendererRecovery::Clock::time_point now{};
    ui::RendererRecovery recovery(
        [this]() -> Outcome {
          ++remade;
          // An extra remake yields an error whose text would show in the failure line, so a remake
          // the script did not expect shows up in the test.
          if (remakes.empty()) return std::unexpected(std::string("made once more than the script says"));
          Outcome made = remakes.front();
          remakes.pop_front();
          return made;
        },
        [&now] { return now; });
    for (; !presents.empty(); presents.pop_front()) {
      now += every;
      // A loss that recovery mends comes back as success and the loop goes on; any error stops the
      // run at once.
      if (auto drawn = recovery.presented(presents.front()); !drawn) return drawn;
    }
    return {};
  }
};

// A default-constructed expected<void, std::string> holds a value: a frame was shown.
const Outcome SHOWN;
// The error of every lost present; it reappears in the expected failure lines.
const Outcome LOST = std::unexpected(std::string("device removed"));

}  // namespace

// The rows fix the rules the test expects. A renderer lost after showing a frame is made again in
// place. A window fails when a new renderer is lost before its first frame, when remaking fails,
// or when a fourth loss comes within a minute; only then does the chain hand over and relaunch
// with "software". At 1 s per present the losses come at 2, 4, 6 and 8 s, so the fourth one fails.
// At 15 s per present a loss comes every 30 s, and all five are mended.
TEST(WindowChain, ALostRendererIsMadeAgainInPlaceAndOnlyAFailingNewOneHandsOver) {
  struct Row {
    const char* what;
    std::deque<Outcome> presents;
    std::deque<Outcome> remakes;
    int remade;
    std::optional<std::string> failure;  // what the window failed with; none: it ran until closed
    std::chrono::seconds every{1};       // between two presents
  } rows[] = {
      {"lost once, mended", {SHOWN, SHOWN, LOST, SHOWN, SHOWN}, {SHOWN}, 1, std::nullopt},
      {"lost twice with frames between, mended twice", {SHOWN, LOST, SHOWN, LOST, SHOWN}, {SHOWN, SHOWN}, 2,
       std::nullopt},
      {"the new one fails before its first frame", {SHOWN, LOST, LOST}, {SHOWN}, 1, "device removed"},
      {"no new one can be made", {SHOWN, LOST}, {std::unexpected(std::string("no adapter"))}, 1,
       "device removed; making it again failed: no adapter"},
      {"the first one never showed a frame", {LOST}, {}, 0, "device removed"},
      // A driver in a reset loop: each new renderer shows a frame and fails again.
      {"lost a fourth time within a minute",
       {SHOWN, LOST, SHOWN, LOST, SHOWN, LOST, SHOWN, LOST},
       {SHOWN, SHOWN, SHOWN},
       3,
       "device removed; made again 3 times within a minute"},
      {"lost again and again, 30 s apart",
       {SHOWN, LOST, SHOWN, LOST, SHOWN, LOST, SHOWN, LOST, SHOWN, LOST, SHOWN},
       {SHOWN, SHOWN, SHOWN, SHOWN, SHOWN},
       5,
       std::nullopt,
       std::chrono::seconds(15)},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The window copies the row's scripts, so each row starts with full queues.
    ScriptedWindow window{row.presents, row.remakes, row.every};
    FakeWindowSystem fake;
    ui::WindowSystem system = fake.system();
    // Replacing open lets the chain's single open call play the whole script, and the script's
    // result becomes the window's outcome.
    system.open = [&](Renderer renderer, bool minimized) {
      fake.opened.emplace_back(renderer, minimized);
      return window.run();
    };
    testenv::LogCapture log;
    int handed_over = 0;
    // Starts with no value, so the renderer is Gpu and a failure relaunches with "software".
    auto code = ui::run_window_chain(std::nullopt, [] { return false; }, system, [&] { ++handed_over; });
    EXPECT_EQ(window.remade, row.remade);
    std::vector<std::string> expected = {"renderer: DirectX 12"};
    // One "making it again" line per remake, before any failure line.
    for (int i = 0; i < row.remade; ++i) expected.push_back("renderer failed (device removed); making it again");
    if (row.failure) {
      // Only now does the process give way to a copy with the next renderer.
      EXPECT_EQ(code, 7);
      EXPECT_EQ(handed_over, 1);
      EXPECT_EQ(fake.relaunched, std::vector<std::string>{"software"});
      expected.push_back("window failed (" + *row.failure + "); restarting with renderer 'software'");
    } else {
      EXPECT_EQ(code, std::nullopt);
      EXPECT_EQ(handed_over, 0);
      EXPECT_TRUE(fake.relaunched.empty());
    }
    EXPECT_EQ(log.messages(), expected);
  }
}

// Minimized only when started by autostart and the saved switch is on or not saved yet. Each row
// gets its own empty data folder through QUORVANE_DATA_DIR, so a row with nothing saved has no
// host.json.
TEST(WindowStart, MinimizedOnlyWhenStartedByAutostartWithStartMinimizedOn) {
  struct Row {
    bool by_autostart;
    std::optional<bool> saved;  // none: no host.json yet (the default is on)
    bool minimized;
  } rows[] = {
      {true, true, true}, {true, false, false}, {true, std::nullopt, true},
      {false, true, false}, {false, false, false}, {false, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "autostart " << row.by_autostart << ", saved "
                                    << (row.saved ? (*row.saved ? "on" : "off") : "none"));
    testenv::TempFolder data;
    testenv::ScopedVar dir("QUORVANE_DATA_DIR", data.utf8());
    if (row.saved) {
      // The loaded Config gets only start_minimized changed before it is saved.
      Config settings = config::load("host.json");
      settings.start_minimized = *row.saved;
      ASSERT_TRUE(config::save("host.json", settings));
    }
    EXPECT_EQ(ui::starts_minimized(row.by_autostart), row.minimized);
  }
}

namespace {

// Ignores titles and repaints and only counts attention requests.
class QuietShell : public ui::WindowShell {
 public:
  int attention = 0;
  void set_title(const std::string&) override {}
  void request_attention() override { ++attention; }
  void repaint_after(std::chrono::milliseconds) override {}
};

// A chat line with a fixed time and sender; the test uses such lines as lines from a viewer.
ChatLine viewer_line(std::string text) { return ChatLine{"10:00", "Ann", std::move(text), false}; }

}  // namespace

// create_app takes its first view from the client and counts the chat lines already there as seen.
// The start-minimized switch shown comes from host.json, while minimize is called only when the
// context asks to start minimized. Lines present at start never open the chat; a line added later
// opens it and requests attention once.
TEST(WindowApp, TheRecordStartsFromTheFirstViewAndTheSavedSwitchAndOldLinesDoNotOpenTheChat) {
  struct Row {
    bool saved_minimized;
    bool start_minimized;
  } rows[] = {{true, true}, {true, false}, {false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "saved " << row.saved_minimized << ", starting minimized " << row.start_minimized);
    testenv::TempFolder data;
    testenv::ScopedVar dir("QUORVANE_DATA_DIR", data.utf8());
    Config settings = config::load("host.json");
    settings.start_minimized = row.saved_minimized;
    ASSERT_TRUE(config::save("host.json", settings));

    headless_ui::Context ui;
    auto client = std::make_shared<ipc::IpcClient>();
    HostView first;
    first.device_id = "123456789";
    first.chat = {viewer_line("are you there?"), viewer_line("hello")};
    *client->view.lock() = first;
    int minimized = 0;
    ui::CreationContext context;
    context.backend = HostBackend{HostBackend::Ipc{client}};
    context.start_minimized = row.start_minimized;
    context.minimize = [&] { ++minimized; };
    auto app = ui::create_app(context);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->shown_view.device_id, "123456789");
    EXPECT_EQ(app->shown_view.chat, first.chat);
    // Both starting lines count as seen, so they cannot open the chat.
    EXPECT_EQ(app->chat_seen, 2u);
    // The switch reflects the saved value whatever this start did; the row {true, false} shows the
    // two can differ.
    EXPECT_EQ(app->start_minimized_on, row.saved_minimized);
    EXPECT_EQ(app->start_with_windows_on, unattended::autostart_enabled());
    EXPECT_EQ(minimized, row.start_minimized ? 1 : 0);
    EXPECT_EQ(app->tab, ui::UiTab::Home);
    EXPECT_FALSE(app->chat_open);
    EXPECT_FALSE(app->service_busy->load());

    // The lines the window found never open the chat; the next one from a viewer does.
    QuietShell shell;
    // draw_frame runs inside a headless frame.
    ui.frame([&] { ui::draw_frame(*app, shell); });
    EXPECT_FALSE(app->chat_open);
    EXPECT_EQ(shell.attention, 0);
    // Appends to the client's current view, so the next frame sees three lines against two seen.
    client->view.lock()->value().chat.push_back(viewer_line("one more"));
    ui.frame([&] { ui::draw_frame(*app, shell); });
    EXPECT_TRUE(app->chat_open);
    EXPECT_EQ(shell.attention, 1);
  }
}

// The Vulkan renderer's swap chain, made again at the size it started at when the driver finds it
// out of date before any resize (a renderer made again in place gets no resize until the user
// drags the window): without that size it would wait for a resize for ever, presenting nothing.
TEST(VulkanSwapChain, IsMadeAgainAtItsLatestSizeOnceItIsDue) {
  using Size = ui::SwapChainSize::Size;
  using Step = std::function<void(ui::SwapChainSize&)>;
  // Each step is a closure applied to the chain in the row's order.
  const Step out_of_date = [](ui::SwapChainSize& chain) { chain.out_of_date(); };
  auto resized = [](unsigned width, unsigned height) {
    return Step([=](ui::SwapChainSize& chain) { chain.resized({width, height}); });
  };
  struct Row {
    const char* what;
    Size started;
    std::vector<Step> steps;
    std::optional<Size> taken;  // the size the chain is made again at, if at all
    bool still_due;             // after taking
  } rows[] = {
      {"nothing happened", {440, 760}, {}, std::nullopt, false},
      {"out of date before any resize", {440, 760}, {out_of_date}, Size{440, 760}, false},
      {"resized", {440, 760}, {resized(600, 900)}, Size{600, 900}, false},
      {"resized, then out of date", {440, 760}, {resized(600, 900), out_of_date}, Size{600, 900}, false},
      {"started without an area, out of date", {0, 0}, {out_of_date}, std::nullopt, true},
      {"started without an area, then resized", {0, 0}, {out_of_date, resized(10, 20)}, Size{10, 20}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ui::SwapChainSize chain(row.started);
    for (const Step& step : row.steps) step(chain);
    // Any step, out of date or resize, makes a remake due.
    EXPECT_EQ(chain.due(), !row.steps.empty());
    // take() gives the latest resize if there was one, otherwise the starting size. A zero
    // starting area gives nothing and stays due, as in the row with {0, 0} followed by
    // out_of_date.
    EXPECT_EQ(chain.take(), row.taken);
    EXPECT_EQ(chain.due(), row.still_due);
    if (row.taken) {
      // Taking a size clears the due state, so a second take yields nothing.
      EXPECT_EQ(chain.take(), std::nullopt) << "made again once";
    }
  }
}
