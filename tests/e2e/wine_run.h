#pragma once
// Runs the Windows build's programs under wine for the end-to-end tests. The wine prefix and the
// display come from the environment that scripts/test.sh prepares.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

struct ProcessResult {
  int exit_code = -1;
  bool timed_out = false;
  std::string output;  // standard output and standard error, interleaved
};

// The Windows build folder (QUORVANE_WIN_BUILD); fails the calling test when it is not set.
std::filesystem::path win_build_dir();

// A Linux path as the Windows program sees it (drive Z: is the Linux root).
std::string wine_path(const std::filesystem::path& path);

// Changes to the environment the program inherits: a value sets the variable, none removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs program (a path in the Windows build, or a program of wine's own) under wine with the
// environment changed; kills it and reports timed_out when it runs longer than timeout.
ProcessResult run_under_wine(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const EnvChanges& env, std::chrono::milliseconds timeout);

// A Windows program left running under wine while a test talks to it; killed, with everything it
// started, when the object dies.
class WineProcess {
 public:
  // cpus, when given, limits the program to those processors (taskset's list, "0,1").
  WineProcess(const std::filesystem::path& program, const std::vector<std::string>& args, const EnvChanges& env,
              std::optional<std::string> cpus = std::nullopt);
  WineProcess(const WineProcess&) = delete;
  WineProcess& operator=(const WineProcess&) = delete;
  ~WineProcess();

  bool running();
  // Standard output and standard error so far.
  std::string output();
  void kill();

 private:
  void drain();
  int pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string output_;
};

// Waits until the file exists and holds text. A failure says what was awaited and how the file ended
// (its last lines, or that there was none).
testing::AssertionResult wait_for_text(const std::filesystem::path& file, std::string_view text,
                                       std::chrono::milliseconds timeout);

// A one-off query of wine (cmd, winepath, reg): the last line the program printed, once it exits
// with 0 and valid accepts it; asked again a few times before giving up with nullopt.
std::optional<std::string> ask_wine(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const std::function<bool(const std::string&)>& valid);

// The Linux path of the folder that a Windows environment variable ("APPDATA", "ProgramData") names
// inside the wine prefix; fails the calling test when wine cannot say.
std::filesystem::path windows_folder(const std::string& variable);

}  // namespace e2e
