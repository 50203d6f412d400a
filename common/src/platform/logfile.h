#pragma once
// The two places a log line goes: the standard error stream, and a log file that is not kept open,
// so others may read, rename or delete it between lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace logfile {

// A file that has grown past `above` bytes is moved to `predecessor`, replacing an earlier one.
struct Rotation {
  std::string predecessor;
  std::uintmax_t above = 0;
};

// What appending to the log file asks of the system. A thread may be acting as another user (the
// worker's file work as the signed-in user), whose rights need not reach the log's folder: the
// file belongs to the process, so the thread's impersonation is set aside for the call.
class Sink {
 public:
  enum class Aside {
    NotImpersonating,  // the thread acts as the process already
    SetAside,          // it was impersonating and now acts as the process until put_back
    Failed,            // it could not be told or changed; the thread is as it was
  };
  virtual ~Sink() = default;
  virtual Aside set_aside_impersonation() noexcept = 0;
  // Puts back what set_aside_impersonation set aside; false when it could not.
  virtual bool put_back_impersonation() noexcept = 0;
  // Opens path for appending (creating it when missing), writes text and closes it, with the
  // thread's identity as it is. Gives the file's size after the write, 0 when it is not known.
  // Failures are ignored.
  virtual std::uintmax_t open_append_close(const std::string& path, std::string_view text) noexcept = 0;
  // replace(path, predecessor), with the thread's identity as it is.
  virtual void move_aside(const std::string& path, const std::string& predecessor) noexcept = 0;
};

// Appends text with the process's own rights whatever the thread impersonates, and leaves the
// thread as it was; a file that the text took past the rotation's size is moved aside, with the
// same rights. False only when its impersonation could not be put back: the thread then acts as
// the process, and must not go on with work it was doing as someone else. Callers that share a
// file serialise their calls, or two could move it aside in turn.
bool append_as_process(Sink& sink, const std::string& path, std::string_view text,
                       const std::optional<Rotation>& rotation = std::nullopt) noexcept;

// append_as_process with the system's own calls. Every failure to write is ignored: the text is
// then lost for the file only.
bool append(const std::string& path, std::string_view text,
            const std::optional<Rotation>& rotation = std::nullopt) noexcept;
// Moves path to predecessor, replacing it, in one call of the system: a move that fails (another
// program holds path without sharing its deletion) leaves both files as they were. Failures are
// ignored.
void replace(const std::string& path, const std::string& predecessor) noexcept;
// Writes text to the standard error stream's handle directly: no stream buffer or lock of the C
// runtime is involved, so it works from a crash filter even when the crash came from inside stdio.
// A process without a standard error stream loses the text.
void write_stderr(std::string_view text) noexcept;
}  // namespace logfile
