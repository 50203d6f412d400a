// Natively there is no desktop clipboard: reading and writing fail, so the watcher never sends and
// a viewer's text is only remembered.
#include "clipboard/clipboard.h"

namespace clipboard {
namespace {

class NoClipboard final : public TextLayer {
 public:
  Result<std::string> read() override { return io_error(ErrorKind::Other, "no clipboard on this system"); }
  Result<void> write(std::string_view) override {
    return io_error(ErrorKind::Other, "no clipboard on this system");
  }
};

}  // namespace

std::unique_ptr<TextLayer> system_layer() { return std::make_unique<NoClipboard>(); }

}  // namespace clipboard
