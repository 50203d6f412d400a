// test_viewer: connects to a host through the rendezvous server, does the actions given, in their
// order, and saves one picture of the host's screen.
//
//   test_viewer --id 123456789 (--password TEXT | --code 123456) [--server HOST:PORT (the built-in address)]
//               [--name TEXT] [--png FILE] [--timeout SECONDS]
//               [--move X,Y] [--click] [--key NAME] [--type TEXT] [--chat TEXT] [--send-file PATH]
//               [--talk SECONDS] [--no-read SECONDS]
//
// X and Y are fractions 0 to 1 of the shared screen. Exit codes: 0 done, 1 bad arguments,
// 2 not connected or refused, 3 nothing arrived in time, 4 a file could not be read or written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fileio.h"
#include "viewer.h"

namespace {

using namespace std::chrono_literals;

// Largest file --send-file will read: 1 << 30 bytes, which is 1 GiB.
constexpr std::size_t MAX_FILE = 1u << 30;

// Prints the reason and the usage text, then returns exit code 1.
int usage(std::string_view why) {
  std::fprintf(
      stderr,
      "test_viewer: %.*s\n"
      "usage: test_viewer --id ID (--password TEXT | --code CODE) [--server HOST:PORT] [--name TEXT]\n"
      "                   [--png FILE] [--timeout SECONDS] [--move X,Y] [--click] [--key NAME]\n"
      "                   [--type TEXT] [--chat TEXT] [--send-file PATH] [--talk SECONDS]\n"
      "                   [--no-read SECONDS]\n",
      static_cast<int>(why.size()), why.data());
  return 1;
}

// Returns the given code, so each caller can end main or an action with return fail(...).
int fail(int code, std::string_view what, const IoError& error) {
  std::fprintf(stderr, "test_viewer: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               error.text.c_str());
  return code;
}

// A whole number from 1 to max.
bool parse_count(const std::string& text, long max, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  // Rejects empty text, trailing characters and values outside 1..max. For example, "12x" stops at
  // 'x' and "0" is below 1; both give false.
  return !text.empty() && *end == '\0' && value >= 1 && value <= max;
}

// "0.25,0.75" gives x = 0.25, stops at the comma, then gives y = 0.75 and ends at the terminator,
// so it is accepted. No range is checked here.
bool parse_point(const std::string& text, float& x, float& y) {
  char* end = nullptr;
  x = std::strtof(text.c_str(), &end);
  if (end == text.c_str() || *end != ',') return false;
  const char* rest = end + 1;
  y = std::strtof(rest, &end);
  return end != rest && *end == '\0';
}

// One action, run once the host has admitted the viewer; a non-zero result ends the program.
using Action = std::function<int(viewer::Viewer&, std::chrono::seconds timeout)>;

}  // namespace

// Arguments are parsed in one pass and each action is recorded in command-line order. The actions
// run only after the host admits the viewer. A password is hashed after parsing because --password
// may come before --id.
int main(int argc, char** argv) {
  viewer::Options options;
  std::string png_path;
  std::chrono::seconds timeout = 20s;
  bool have_login = false;
  std::uint32_t next_file_id = 1;
  std::vector<Action> actions;

  // Skips the program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // The flags that take a value; --click is the only one without.
    static const std::set<std::string> VALUED = {"--id",   "--code",      "--password", "--server", "--name",
                                                 "--png",  "--timeout",   "--move",     "--key",    "--type",
                                                 "--chat", "--send-file", "--talk",     "--no-read"};
    bool bare = flag == "--click";
    if (!bare && !VALUED.contains(flag)) return usage("unknown argument " + flag);
    if (!bare && i + 1 >= args.size()) return usage(flag + " needs a value");
    // Consumes the next argument as this flag's value.
    std::string value = bare ? "" : args[++i];
    if (flag == "--id") {
      options.device_id = value;
    } else if (flag == "--code") {
      options.login = viewer::Login::code(value);
      have_login = true;
    } else if (flag == "--password") {
      // Hashed once the id is known.
      options.login = {true, value};
      have_login = true;
    } else if (flag == "--server") {
      // The last colon splits host from port, so "localhost:7000" gives host "localhost" and port
      // 7000.
      auto colon = value.rfind(':');
      long port = 0;
      if (colon == std::string::npos || !parse_count(value.substr(colon + 1), 65535, port))
        return usage("--server wants HOST:PORT");
      options.server_host = value.substr(0, colon);
      options.server_port = static_cast<std::uint16_t>(port);
    } else if (flag == "--name") {
      options.name = value;
    } else if (flag == "--png") {
      png_path = value;
    } else if (flag == "--timeout") {
      long seconds = 0;
      if (!parse_count(value, 3600, seconds)) return usage("--timeout wants whole seconds");
      timeout = std::chrono::seconds(seconds);
    } else if (flag == "--move") {
      float x = 0, y = 0;
      if (!parse_point(value, x, y)) return usage("--move wants X,Y");
      // Each action captures its values by copy, because value is rebuilt on every loop iteration.
      actions.push_back([x, y](viewer::Viewer& v, auto) {
        v.move_mouse(x, y);
        return 0;
      });
    } else if (flag == "--click") {
      actions.push_back([](viewer::Viewer& v, auto) {
        v.click();
        return 0;
      });
    } else if (flag == "--key") {
      // A full key press: down, then up.
      actions.push_back([value](viewer::Viewer& v, auto) {
        v.key(value, true);
        v.key(value, false);
        return 0;
      });
    } else if (flag == "--type") {
      actions.push_back([value](viewer::Viewer& v, auto) {
        v.type_text(value);
        return 0;
      });
    } else if (flag == "--chat") {
      actions.push_back([value](viewer::Viewer& v, auto) {
        v.chat(value);
        return 0;
      });
    } else if (flag == "--talk" || flag == "--no-read") {
      long seconds = 0;
      if (!parse_count(value, 3600, seconds)) return usage(flag + " wants whole seconds");
      const bool talk = flag == "--talk";
      actions.push_back([talk, seconds](viewer::Viewer& v, auto) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // Stops the viewer's receive thread for the given time, so the host's frames back up on
        // the connection.
        if (!talk) {
          v.stop_reading();
          std::this_thread::sleep_until(end);
          return 0;
        }
        // A packet of the codec's size every 20 ms, as a microphone sends them.
        for (auto next = std::chrono::steady_clock::now(); next < end; next += 20ms) {
          v.send_audio(std::vector<std::uint8_t>(163, 0));
          std::this_thread::sleep_until(next);
        }
        return 0;
      });
    } else if (flag == "--send-file") {
      // File ids are assigned while parsing, so the first --send-file gets 1, the next 2, and so
      // on.
      std::uint32_t id = next_file_id++;
      actions.push_back([value, id](viewer::Viewer& v, std::chrono::seconds wait) {
        auto bytes = fileio::read_file(value, MAX_FILE);
        // An error means the read itself failed, while an empty result means the file does not
        // exist; both exit with 4.
        if (!bytes) return fail(4, value, bytes.error());
        if (!*bytes) return fail(4, value, {ErrorKind::Other, "no such file"});
        // With no '/', find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is
        // the name.
        auto name = value.substr(value.find_last_of('/') + 1);
        const auto* data = reinterpret_cast<const std::uint8_t*>((*bytes)->data());
        v.send_file(id, name, {data, (*bytes)->size()});
        // Waits up to the timeout for the host's FileResult with this id; results for other files
        // are skipped.
        auto result = v.wait_for<Message::FileResult>(wait, [id](const auto& r) { return r.id == id; });
        if (!result) return fail(3, value, {ErrorKind::TimedOut, "the host did not confirm the file"});
        std::printf("file %s: %s %s\n", value.c_str(),
                    result->ok ? "saved as" : "failed:", result->text.c_str());
        return result->ok ? 0 : 4;
      });
    }
  }
  if (options.device_id.empty()) return usage("--id is required");
  if (!have_login) return usage("--code or --password is required");
  // The id is known only now, so the typed password is replaced by its hash of id and password.
  if (options.login.with_password)
    options.login = viewer::Login::password(options.device_id, options.login.secret);

  auto connected = viewer::Viewer::connect(options);
  if (!connected) return fail(2, "connecting", connected.error());
  viewer::Viewer& v = **connected;
  // Exits with 2 for both a refusal and a connection that ended before any reply.
  if (auto admitted = v.wait_admitted(timeout); !admitted) return fail(2, "refused", admitted.error());
  std::printf("connected to %s\n", options.device_id.c_str());

  for (const auto& action : actions) {
    // The first non-zero code ends the program. Returning destroys the viewer, and its destructor
    // still closes the session.
    if (int code = action(v, timeout)) return code;
  }
  if (!png_path.empty()) {
    // Picture numbers start at 1, so waiting after 0 takes the first decoded picture.
    auto picture = v.wait_picture(0, timeout);
    if (!picture) return fail(3, "waiting for the screen", {ErrorKind::TimedOut, "no picture arrived"});
    if (auto saved = png::save(png_path, picture->image); !saved) return fail(4, png_path, saved.error());
    std::printf("saved a %ux%u picture to %s\n", picture->image.width, picture->image.height,
                png_path.c_str());
  }
  // Writes anything still queued, then ends the connection and the receive thread.
  v.close();
  return 0;
}
