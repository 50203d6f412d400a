#pragma once
// Log lines that others can make us write as fast as they like (a local program that connects over
// and over): the first few of a kind in a second are written, the rest only counted, and the count
// is written as one line, so a flood cannot fill the disk and still shows how big it was.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logging/applog.h"
#include "sync/guarded.h"
#include "text/textfmt.h"

namespace applog {

// Lines of one kind written in full within a second before the rest are counted.
inline constexpr std::uint64_t FLOOD_BURST = 3;
inline constexpr auto FLOOD_WINDOW = std::chrono::seconds(1);

// The one line that stands for the lines of a kind that were counted, not written:
// "{line} … and {count} more like it".
std::string more_like_it(std::string_view line, std::uint64_t count);

// When each line of a kind is written, per source of lines (the caller's fixed kinds; each is kept
// for good). Seconds start with a source's first line. In a second that follows a quiet one, the
// first FLOOD_BURST lines are written and the rest held; once the second is over, the count held is
// due as one summary. While the lines go on into the next second, that second's lines are all held
// (one summary a second); a whole second without any ends the flood. Times come from the caller.
class FloodLimit {
 public:
  using Time = std::chrono::steady_clock::time_point;

  struct Verdict {
    bool write = false;            // write the line itself
    std::uint64_t summary = 0;     // first write the summary of this source's ended second (0: none)
    std::optional<Time> flush_at;  // the first line held in its second: its summary is due then
  };

  // One more line of source at now.
  Verdict note(std::string_view source, Time now);
  // The count held in source's second once that second is over and its summary was not given yet
  // (then given, once); 0 otherwise.
  std::uint64_t flush(std::string_view source, Time now);

 private:
  struct Second {
    Time start;
    std::uint64_t seen = 0;
    std::uint64_t held = 0;
    bool summarised = false;
    bool flooding = false;  // follows a second that held lines: nothing is written in full
  };
  std::map<std::string, Second, std::less<>> seconds_;
};

// A FloodLimit shared by the threads that write its lines, each line's kind being its source. A
// second's summary is written by an unnamed thread at the second's end, so the count never waits
// for a next line that may not come. Make it with std::make_shared.
class FloodGate : public std::enable_shared_from_this<FloodGate> {
 public:
  using Write = std::function<void(std::string_view level, std::string_view message)>;

  explicit FloodGate(Write write = write_line) : write_(std::move(write)) {}
  // Writes line at level, or counts it while lines of its text flood.
  void log(std::string_view level, const std::string& line) { log(level, line, line); }
  // The same for a line whose text holds what others chose: kind is the code's own fixed text for
  // such lines, so that varying the text neither escapes the count nor adds a kind to keep.
  void log(std::string_view level, std::string_view kind, const std::string& line);
  // log of the line that pattern makes with args, the pattern being its kind.
  template <class... Args>
  void log_formatted(std::string_view level, std::string_view pattern, const Args&... args) {
    log(level, pattern, textfmt::format(pattern, args...));
  }

 private:
  void summarise_at(std::string_view level, const std::string& kind, const std::string& line,
                    FloodLimit::Time when);

  Write write_;
  Guarded<FloodLimit> limit_;
};

// FloodGate::log_formatted through gate, or a line written as it is where there is no gate (a
// viewer's side, which hears only the one host it chose).
template <class... Args>
void log_through(FloodGate* gate, std::string_view level, std::string_view pattern, const Args&... args) {
  if (gate) {
    gate->log_formatted(level, pattern, args...);
  } else {
    write_line(level, textfmt::format(pattern, args...));
  }
}

}  // namespace applog
