#pragma once
// The two places a log line goes: the standard error stream, and a log file that is not kept open,
// so others may read, rename or delete it between lines.
#include <string>
#include <string_view>

namespace logfile {
// Opens path for appending (creating it when missing), writes text and closes it again. Every
// failure is ignored: the text is then lost for the file only.
void append(const std::string& path, std::string_view text) noexcept;
// Writes text to the standard error stream's handle directly: no stream buffer or lock of the C
// runtime is involved, so it works from a crash filter even when the crash came from inside stdio.
// A process without a standard error stream loses the text.
void write_stderr(std::string_view text) noexcept;
}  // namespace logfile
