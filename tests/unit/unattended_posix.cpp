// The start-up's own reading of its command line, over the native build's: the autostart option is
// looked for among the arguments only. The true answer needs a process started with the option: this
// program runs again with it, as the probe that reports what it found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/env.h"
#include "unattended/autostart.h"

extern char** environ;

namespace {

// Set in the environment of the copy that only reports; its exit code is the answer.
constexpr const char* PROBE = "QUORVANE_AUTOSTART_PROBE";
constexpr int FOUND = 40;
constexpr int NOT_FOUND = 41;
constexpr const char* PROBE_CASE = "--gtest_filter=UnattendedAutostart.IsFoundAmongTheArgumentsOnly";

// This program again, with argv as given (argv[0] included) and the probe's variable; its exit code.
int probe(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The copy writes no test report of its own.
  std::vector<std::string> vars{std::string(PROBE) + "=1"};
  for (char** var = environ; *var; ++var)
    if (!std::string_view(*var).starts_with("GTEST_OUTPUT=")) vars.emplace_back(*var);
  std::vector<char*> envp;
  for (std::string& var : vars) envp.push_back(var.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(UnattendedAutostart, TheTestProgramIsNotStartedByAutostart) {
  // The test program is not started with the option.
  EXPECT_FALSE(unattended::started_by_autostart());
  const auto args = env::command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_THAT(args[0], testing::HasSubstr("unit_tests"));
}

TEST(UnattendedAutostart, IsFoundAmongTheArgumentsOnly) {
  if (std::getenv(PROBE)) {
    std::fflush(nullptr);
    std::_Exit(unattended::started_by_autostart() ? FOUND : NOT_FOUND);
  }
  const struct {
    std::vector<std::string> argv;
    int answer;
  } rows[] = {
      {{"unit_tests", PROBE_CASE, "--autostart"}, FOUND},
      {{"unit_tests", PROBE_CASE}, NOT_FOUND},
      // The program's own path is no argument, whatever it reads; nor is an option like it.
      {{"--autostart", PROBE_CASE, "--autostart=1", "-autostart", "--Autostart"}, NOT_FOUND},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(probe(row.argv), row.answer) << testing::PrintToString(row.argv);
  }
}

}  // namespace
