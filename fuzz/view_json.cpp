// Any bytes through the readers of the view's JSON, which take text from another process: no crash,
// every refusal ends with its position, and every value read writes one line that reads back to the
// same value and writes the same line again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "viewjson/viewjson.h"

namespace {

bool digits(std::string_view text, std::size_t& at) {
  std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at > start;
}

// "... at line {} column {}"
bool ends_with_position(std::string_view error) {
  std::size_t at = error.rfind(" at line ");
  if (at == std::string_view::npos || at == 0) return false;
  at += 9;
  if (!digits(error, at) || error.substr(at, 8) != " column ") return false;
  at += 8;
  return digits(error, at) && at == error.size();
}

template <class Read, class Write>
void check(std::string_view text, Read read, Write write) {
  auto value = read(text);
  if (!value) {
    if (!ends_with_position(value.error())) std::abort();
    return;
  }
  std::string line = write(*value);
  if (line.find('\n') != std::string::npos) std::abort();
  auto again = read(line);
  if (!again || !(*again == *value) || write(*again) != line) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, viewjson::read_host_view, viewjson::write_host_view);
  check(text, viewjson::read_server_status, viewjson::write_server_status);
  check(text, viewjson::read_chat_line, viewjson::write_chat_line);
  check(text, viewjson::read_guide_step, viewjson::write_guide_step);
  check(text, viewjson::read_audio_wanted, viewjson::write_audio_wanted);
  check(text, viewjson::read_viewer_view, viewjson::write_text<ViewerView>);
  return 0;
}
