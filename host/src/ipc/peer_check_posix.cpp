// Natively no table names a connection's process, as under wine: the key alone decides.
#include "ipc/peer_check.h"

namespace ipc {

namespace {
class NotTold final : public PeerQueries {
 public:
  std::optional<FarEnd> far_end(TcpEnd, TcpEnd) override { return FarEnd{0}; }
  std::optional<std::string> user_of(std::uint32_t) override { return std::nullopt; }
  std::optional<std::uint32_t> integrity_of(std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> signed_in_user() override { return std::nullopt; }
};
}  // namespace

std::shared_ptr<PeerQueries> system_peer_queries() { return std::make_shared<NotTold>(); }

}  // namespace ipc
