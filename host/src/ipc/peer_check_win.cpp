// The worker's look at who connected: the table and the user come through the window's own check
// (listener_owner), the session's user through the ticket's, and the integrity level from the
// process's token, which the worker, as SYSTEM, may read for every process.
#include <windows.h>

#include <array>

#include "ipc/peer_check.h"
#include "ipc/ticket_file.h"
#include "platform/handle_win.h"

namespace ipc {

namespace {

std::optional<std::uint32_t> token_integrity(std::uint32_t pid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return std::nullopt;
  UniqueHandle token(raw);
  // The label's SID is at most 68 bytes.
  alignas(TOKEN_MANDATORY_LABEL) std::array<std::uint8_t, 256> buffer{};
  DWORD length = 0;
  if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &length))
    return std::nullopt;
  PSID label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
  if (!label || !IsValidSid(label)) return std::nullopt;
  const UCHAR count = *GetSidSubAuthorityCount(label);
  if (count == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*GetSidSubAuthority(label, count - 1u));
}

class SystemPeers final : public PeerQueries {
 public:
  std::optional<FarEnd> far_end(TcpEnd own, TcpEnd peer) override { return owners_->far_end(own, peer); }
  std::optional<std::string> user_of(std::uint32_t pid) override { return owners_->user_of(pid); }
  std::optional<std::uint32_t> integrity_of(std::uint32_t pid) override { return token_integrity(pid); }
  std::optional<std::string> signed_in_user() override {
    return ticket_file::signed_in_user_sid(ticket_file::own_session_id());
  }

 private:
  std::shared_ptr<OwnerQueries> owners_ = system_owner_queries();
};

}  // namespace

std::shared_ptr<PeerQueries> system_peer_queries() { return std::make_shared<SystemPeers>(); }

}  // namespace ipc
