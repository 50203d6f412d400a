#include "wine_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testenv.h"

namespace e2e {
using namespace std::chrono_literals;

std::filesystem::path win_build_dir() {
  const char* dir = std::getenv("QUORVANE_WIN_BUILD");
  if (!dir || !*dir) {
    ADD_FAILURE() << "QUORVANE_WIN_BUILD is not set: run the end-to-end tests through scripts/test.sh";
    throw std::runtime_error("QUORVANE_WIN_BUILD is not set");
  }
  return dir;
}

std::string wine_path(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

namespace {

struct Child {
  pid_t pid;
  int out;  // its standard output and error
};

// The child leads a process group of its own, so that a kill reaches what wine started for it.
Child start_under_wine(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const EnvChanges& env, const std::optional<std::string>& cpus = std::nullopt) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    setpgid(0, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::vector<std::string> argv_text{"wine", program.string()};
    if (cpus) argv_text.insert(argv_text.begin(), {"taskset", "-c", *cpus});
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Also here: a kill may come before the child has run its own call.
  setpgid(child, child);
  close(out[1]);
  return {child, out[0]};
}

}  // namespace

ProcessResult run_under_wine(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const EnvChanges& env, std::chrono::milliseconds timeout) {
  auto [child, read_end] = start_under_wine(program, args, env);
  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  int status = 0;
  bool exited = false;
  // Wine's background processes may inherit the pipe, so the end of the child, not the end of the
  // pipe, ends the wait.
  while (!exited) {
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    pollfd fd{read_end, POLLIN, 0};
    if (poll(&fd, 1, 50) > 0) {
      ssize_t got = read(read_end, buffer, sizeof buffer);
      if (got > 0) {
        result.output.append(buffer, static_cast<std::size_t>(got));
      } else {
        usleep(20000);  // the pipe is closed but the child still runs
      }
    }
    exited = waitpid(child, &status, WNOHANG) == child;
  }
  // Whatever the child wrote before it ended. Its console output can reach the pipe through wine's
  // own processes a moment after the child is gone (on a busy machine, "nothing printed" otherwise):
  // wait a little for it, longer while nothing at all has come.
  fcntl(read_end, F_SETFL, O_NONBLOCK);
  const auto drained_by = std::chrono::steady_clock::now() + (result.output.empty() ? 1000ms : 200ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(drained_by - std::chrono::steady_clock::now());
    pollfd fd{read_end, POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t got = read(read_end, buffer, sizeof buffer);
    if (got <= 0) break;  // the end of the pipe: every writer is gone
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(read_end);
  if (exited && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

WineProcess::WineProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const EnvChanges& env, std::optional<std::string> cpus) {
  auto child = start_under_wine(program, args, env, cpus);
  pid_ = child.pid;
  out_ = child.out;
  fcntl(out_, F_SETFL, O_NONBLOCK);
}

WineProcess::~WineProcess() {
  kill();
  close(out_);
}

void WineProcess::drain() {
  char buffer[4096];
  for (ssize_t got; (got = read(out_, buffer, sizeof buffer)) > 0;) output_.append(buffer, static_cast<std::size_t>(got));
}

bool WineProcess::running() {
  drain();
  if (!exited_) {
    int status = 0;
    exited_ = waitpid(pid_, &status, WNOHANG) == pid_;
  }
  return !exited_;
}

std::string WineProcess::output() {
  drain();
  return output_;
}

void WineProcess::kill() {
  if (!exited_) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
  }
  drain();
}

testing::AssertionResult wait_for_text(const std::filesystem::path& file, std::string_view text,
                                       std::chrono::milliseconds timeout) {
  std::optional<std::string> content;
  if (testenv::eventually(
          [&] {
            content = testenv::read_bytes(file);
            return content && content->find(text) != std::string::npos;
          },
          timeout))
    return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << "waited " << timeout.count() << " ms for \"" << text << "\" in "
                                             << file.string() << "; ";
  if (!content) return failure << "the file was not there";
  // The end of the file: what happened last, where the awaited line would have come.
  constexpr std::size_t TAIL_LINES = 15;
  std::size_t from = content->size();
  for (std::size_t lines = 0; from > 0 && lines <= TAIL_LINES;) {
    if ((*content)[--from] == '\n') ++lines;
  }
  if (from > 0) ++from;
  return failure << "its last lines were:\n" << content->substr(from);
}

std::optional<std::string> ask_wine(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const std::function<bool(const std::string&)>& valid) {
  auto last_line = [](const std::string& output) {
    std::istringstream lines(output);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) last = line;
    }
    return last;
  };
  // Under load wine now and then prints nothing for a query it answers at once otherwise.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(500ms);
    auto run = run_under_wine(program, args, {}, 60s);
    std::string answer = last_line(run.output);
    if (run.exit_code == 0 && !answer.empty() && valid(answer)) return answer;
  }
  return std::nullopt;
}

std::filesystem::path windows_folder(const std::string& variable) {
  // cmd expands the variable; winepath turns the Windows path, as one argument even with blanks
  // ("C:\Program Files"), into the prefix's Linux path.
  auto value = ask_wine("cmd", {"/c", "echo", "%" + variable + "%"},
                        [&](const std::string& answer) { return answer != "%" + variable + "%"; });
  std::optional<std::string> path;
  if (value) path = ask_wine("winepath", {"-u", *value}, [](const std::string& answer) { return answer.starts_with('/'); });
  if (!path) {
    ADD_FAILURE() << "wine did not name the folder of %" << variable << "%" << (value ? ": " + *value : "");
    throw std::runtime_error("no folder for " + variable);
  }
  return *path;
}

}  // namespace e2e
