// Any bytes through the JSON reader; what it reads, both writers write, and the reader reads back to
// the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) {
    if (parsed.error().line == 0 || parsed.error().column == 0) std::abort();
    return 0;
  }
  auto pretty = json::write_pretty(*parsed);
  auto compact = json::write_compact(*parsed);
  if (!pretty || !compact) std::abort();
  auto from_pretty = json::parse(*pretty);
  auto from_compact = json::parse(*compact);
  if (!from_pretty || !from_compact) std::abort();
  if (json::write_compact(*from_pretty) != compact || json::write_compact(*from_compact) != compact)
    std::abort();
  return 0;
}
