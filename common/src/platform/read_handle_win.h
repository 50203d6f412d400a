#pragma once
// Reading an open file whose handle has already been judged, so the bytes come from that very file.
#include <windows.h>

#include <cstddef>
#include <string>

#include "base/error.h"
#include "platform/os_error.h"

// At most limit + 1 bytes from where the file stands: more than limit tells the caller that the file
// is too large, without reading the rest of it.
inline Result<std::string> read_at_most(HANDLE file, std::size_t limit) {
  std::string bytes(limit + 1, '\0');
  DWORD size = 0;
  for (DWORD got = 1; got != 0 && size < bytes.size(); size += got) {
    if (!ReadFile(file, bytes.data() + size, static_cast<DWORD>(bytes.size()) - size, &got, nullptr))
      return std::unexpected(os_error::last_file_error());
  }
  bytes.resize(size);
  return bytes;
}
