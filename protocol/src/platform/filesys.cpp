#include "platform/filesys.h"

namespace filesys {

std::string join(std::string_view folder, std::string_view name) {
  return to_text(to_path(folder) / to_path(name));
}

}  // namespace filesys
