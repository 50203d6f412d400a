#pragma once
// Who listens on the ticket's port. A ticket outlives its worker, and once the worker has ended any
// local program may listen on the old port; the window would send it the key and every command.
// So before it sends anything the window checks the listening end: it must run the installed
// program, as LocalSystem or as the window's own user (a process of that user could act as the
// window's user anyway, and under wine every process runs as that one user).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/file_identity.h"

namespace ipc {

// What the check asks of the system; a fake in the tests.
class OwnerQueries {
 public:
  virtual ~OwnerQueries() = default;
  // The process of every socket listening where a connection to 127.0.0.1:port can arrive, 0 where
  // the system does not tell whose it is; none when the system's table cannot be read.
  virtual std::optional<std::vector<std::uint32_t>> listeners(std::uint16_t port) = 0;
  // The string form of the SID of the user a process runs as.
  virtual std::optional<std::string> user_of(std::uint32_t pid) = 0;
  virtual std::optional<std::string> own_user() = 0;
  // The program file a process runs.
  virtual std::optional<service::FileIdentity> program_of(std::uint32_t pid) = 0;
  // The service's program, as the installer put it in place.
  virtual std::optional<service::FileIdentity> installed_program() = 0;
};

inline constexpr std::string_view LOCAL_SYSTEM_SID = "S-1-5-18";

// Nothing when every listener on the port passes; otherwise why one does not.
std::expected<void, std::string> check_listener(OwnerQueries& queries, std::uint16_t port);

// The system's answers. Natively no service runs and nothing is known, so every listener fails.
std::shared_ptr<OwnerQueries> system_owner_queries();

}  // namespace ipc
