#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/config.h"
#include "fake_audio.h"
#include "main/crash_report.h"
#include "main/startup.h"
#include "main/main.h"
#include "testenv.h"

using main::Role;

namespace {

// The body of the child process below: the number of checks that failed, each told on stderr.
int start_after_crash_marker() {
  testenv::TempFolder data;
  testenv::ScopedVar data_dir("QUORVANE_DATA_DIR", data.utf8());
  Config settings = config::load("host.json");
  settings.mic_on = settings.speaker_on = true;
  if (!config::save("host.json", settings)) return 1;
  const auto marker = data.path() / "host-audio-starting.txt";
  testenv::write_bytes(marker, "microphone");
  auto layer = std::make_shared<fakeaudio::FakeLayer>();
  layer->inputs = {fakeaudio::FakeDevice{"Microphone"}};
  layer->outputs = {fakeaudio::FakeDevice{"Speakers"}};

  main::Engine engine = main::start_engine(layer);
  engine.connection.request_stop();

  int failed = 0;
  auto check = [&](bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "start_engine: %s\n", what);
    ++failed;
  };
  const Config saved = config::load("host.json");
  check(!saved.mic_on && saved.speaker_on, "host.json keeps only the microphone off");
  const AudioWanted wanted = *engine.state->audio_wanted.lock();
  check(!wanted.mic && wanted.speaker, "the state wants only the microphone off");
  check(engine.state->audio_engine.lock()->error == main::crash_marker_notice("microphone"),
        "the engine's error text tells of the microphone");
  check(!std::filesystem::exists(marker), "the marker is taken");
  return failed;
}

}  // namespace

// start_engine leaves threads behind that live as long as their process: it runs in a child.
TEST(MainStart, AfterACrashMarkerTheEngineStartsWithThatDeviceSavedOffAndTellsWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(start_after_crash_marker()), testing::ExitedWithCode(0), "");
}

TEST(MainRole, CommandLinePicksTheRoleAndAsksForTheServiceOnlyWithoutOptions) {
  struct Row {
    std::vector<std::string> options;  // after the program path
    bool service_runs;
    Role role;
    bool asked;
    bool install;
  } rows[] = {
      {{}, false, Role::Interactive, true, false},
      {{}, true, Role::ServiceWindow, true, false},
      {{"--autostart"}, true, Role::ServiceWindow, true, false},
      {{"--autostart"}, false, Role::Interactive, true, false},
      {{"--autostart", "--worker"}, false, Role::Worker, true, false},
      // Anything without a leading "--" is no option at all.
      {{"-worker", "worker"}, true, Role::ServiceWindow, true, false},
      {{"--worker"}, true, Role::Worker, false, false},
      {{"--service", "--worker"}, true, Role::Service, false, false},
      {{"--uninstall-service"}, false, Role::Setup, false, false},
      {{"--uninstall-service", "--install-service"}, true, Role::Setup, false, true},
      {{"--worker", "--install-service"}, false, Role::Setup, false, true},
      // Whole arguments, byte for byte: other letter case or a suffix is not recognised, yet still
      // skips the service check.
      {{"--Worker"}, true, Role::Interactive, false, false},
      {{"--worker=1"}, true, Role::Interactive, false, false},
      {{"--AUTOSTART"}, true, Role::Interactive, false, false},
      {{"--service "}, true, Role::Interactive, false, false},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args{"C:\\Program Files\\Quorvane\\QuorvaneHost.exe"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    std::string shown;
    for (const auto& option : row.options) shown += option + " ";
    SCOPED_TRACE(shown);
    int asked = 0;
    Role role = main::choose_role(args, [&] {
      ++asked;
      return row.service_runs;
    });
    EXPECT_EQ(role, row.role);
    EXPECT_EQ(asked, row.asked ? 1 : 0);
    EXPECT_EQ(main::is_install(args), row.install);
  }
}

// The Run key's start at sign-in may find the service still starting: it waits for it, so that the
// worker starting a moment later is the only host with this ID.
TEST(MainRole, AStartingServiceIsAwaitedAndCountsAsTheService) {
  enum class State { Absent, Starting, Running };
  struct Row {
    const char* what;
    std::vector<State> states;  // one per look; the last one stays
    bool comes_up;
    int pauses;
  } rows[] = {
      {"not installed or stopped", {State::Absent}, false, 0},
      {"running", {State::Running}, true, 0},
      {"starting, then running", {State::Starting, State::Starting, State::Running}, true, 2},
      {"a start that failed", {State::Starting, State::Absent}, false, 1},
      // The service's window then shows the worker once it comes up.
      {"still starting when the wait ends", {State::Starting}, true, main::SERVICE_START_LOOKS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int pauses = 0;
    auto now = [&] { return row.states[std::min<std::size_t>(pauses, row.states.size() - 1)]; };
    const main::ServiceQueries queries{
        .running = [&] { return now() == State::Running; },
        .running_or_starting = [&] { return now() != State::Absent; },
        .pause = [&] { ++pauses; },
    };
    const std::vector<std::string> args{"QuorvaneHost.exe", "--autostart"};
    EXPECT_EQ(main::choose_role(args, [&] { return main::service_comes_up(queries); }),
              row.comes_up ? Role::ServiceWindow : Role::Interactive);
    EXPECT_EQ(pauses, row.pauses);
  }
}

// Only the exact word "microphone" switches the microphone off; any other word is the speaker.
TEST(MainStart, TheCrashMarkerSwitchesOffTheDeviceKindItNames) {
  struct Row {
    const char* word;
    bool mic;
    bool speaker;
  } rows[] = {{"microphone", false, true}, {"speaker", true, false}, {"Microphone", true, false}, {"", true, false}};
  for (const Row& row : rows) {
    AudioWanted wanted;
    wanted.mic = wanted.speaker = true;
    main::switch_off_after_crash(wanted, row.word);
    EXPECT_EQ(wanted.mic, row.mic) << row.word;
    EXPECT_EQ(wanted.speaker, row.speaker) << row.word;
  }
  EXPECT_EQ(main::crash_marker_notice("speaker"),
            "the speaker was switched off because Quorvane stopped while opening it last time. Try another "
            "device, or switch it on again.");
}

namespace {
// Stands in for the message box: a real one would wait for someone to close it.
class RecordedBox final : public main::CrashBox {
 public:
  void show(const std::string& title, const std::string& text) override {
    shown.push_back(title + "|" + text);
  }
  std::vector<std::string> shown;
};
}  // namespace

// The worker runs where nobody may see a box (the sign-in screen): its crash path returns at once,
// so the process can end and the service start another; the window tells where the report is.
TEST(MainCrash, TheWorkerShowsNoBoxTheInteractiveHostTellsWhereTheReportIs) {
  const std::string crash = "CRASH in thread 'main': boom";
  struct Row {
    bool worker;
    std::optional<std::string> log;
    std::vector<std::string> shown;
  } rows[] = {
      {true, "C:\\ProgramData\\Quorvane\\host.log", {}},
      {true, std::nullopt, {}},
      {false,
       "C:\\Users\\a\\host.log",
       {"Quorvane crashed|" + crash + "\n\nDetails were saved to:\nC:\\Users\\a\\host.log"}},
      {false, std::nullopt, {"Quorvane crashed|" + crash + "\n\nDetails were saved to:\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.worker ? "worker " : "interactive ")
                                    << row.log.value_or("no log"));
    RecordedBox box;
    main::tell_of_crash(row.worker, crash, row.log, box);
    EXPECT_EQ(box.shown, row.shown);
  }
}
