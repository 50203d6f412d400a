#include "platform/logfile.h"

namespace logfile {

bool append_as_process(Sink& sink, const std::string& path, std::string_view text,
                       const std::optional<Rotation>& rotation) noexcept {
  // A thread whose impersonation could not be set aside writes as it is: the line may then be lost
  // for the file, but the thread keeps the identity its work relies on.
  const Sink::Aside aside = sink.set_aside_impersonation();
  const std::uintmax_t size = sink.open_append_close(path, text);
  // Checked after every line, so a file never grows far past the size in a long run.
  if (rotation && size > rotation->above) sink.move_aside(path, rotation->predecessor);
  return aside != Sink::Aside::SetAside || sink.put_back_impersonation();
}

}  // namespace logfile
