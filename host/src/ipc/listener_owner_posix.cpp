// Natively no service runs: nothing is known of a listener, so every one fails the check. The tests
// give their clients queries of their own.
#include "ipc/listener_owner.h"

namespace ipc {

namespace {
class Unknown final : public OwnerQueries {
 public:
  std::optional<FarEnd> far_end(TcpEnd, TcpEnd) override { return std::nullopt; }
  std::optional<std::string> user_of(std::uint32_t) override { return std::nullopt; }
  std::optional<std::uint32_t> service_process() override { return std::nullopt; }
  std::optional<service::FileIdentity> program_of(std::uint32_t) override { return std::nullopt; }
  std::optional<service::FileIdentity> installed_program() override { return std::nullopt; }
};
}  // namespace

std::shared_ptr<OwnerQueries> system_owner_queries() { return std::make_shared<Unknown>(); }

}  // namespace ipc
