/*
 * Answers the listener check's questions from Windows: the IPv4 TCP tables through
 * GetExtendedTcpTable, a process's user from its token and its program from its image name. When
 * the process cannot be opened, user_of falls back to the terminal server's process list and
 * program_of to NtQuerySystemInformation. SystemQueries joins these behind OwnerQueries, and
 * system_owner_queries hands out a fresh one for each client.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after winsock2.h; iphlpapi.h, sddl.h and winternl.h need it first.
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <winternl.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "ipc/listener_owner.h"
#include "ipc/listener_owner_win.h"
#include "platform/handle_win.h"
#include "platform/system_library_win.h"
#include "platform/wide_win.h"
#include "platform/wts_win.h"
#include "service/installation.h"
#include "service/service_status.h"

namespace ipc {

namespace owner_win {
namespace {

// Deleters for unique_ptr, so that memory from ConvertSidToStringSidW and from the WTS enumeration
// is freed by its matching routine on every return path.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
struct WtsFreer {
  void operator()(void* memory) const { wts::free_memory(memory); }
};

std::optional<std::string> sid_text(PSID sid) {
  LPWSTR text = nullptr;
  // A null SID gives no user rather than a failed conversion.
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  std::unique_ptr<wchar_t, LocalFreer> owned(text);
  return wide::to_utf8(text);
}

std::optional<std::string> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  UniqueHandle token(raw);
  // A SID is at most 68 bytes.
  alignas(TOKEN_USER) std::array<std::uint8_t, 256> buffer{};
  DWORD length = 0;
  // A buffer that is too small makes the call fail; there is no retry, and the user is simply
  // unknown.
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &length))
    return std::nullopt;
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

UniqueHandle open_for_query(std::uint32_t pid) {
  return UniqueHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
}

// The tables keep a port in the low 16 bits of a DWORD in network byte order; ntohs turns it into
// host order to match TcpEnd.
std::uint16_t row_port(DWORD port) { return ntohs(static_cast<std::uint16_t>(port)); }

// GetExtendedTcpTable for IPv4, from the system folder's iphlpapi.dll, which is not one of the
// system's known DLLs: linked, it would be looked for beside the program first.
DWORD extended_tcp_table(void* buffer, DWORD* size, TCP_TABLE_CLASS table) {
  // Resolved once, on first use, and kept for the life of the process. A library or export that is
  // missing gives ERROR_PROC_NOT_FOUND, which table_rows reports as no table.
  static auto* const get = system_library::function<decltype(GetExtendedTcpTable)>(
      system_library::load(L"iphlpapi.dll"), "GetExtendedTcpTable");
  return get ? get(buffer, size, FALSE, AF_INET, table, 0) : ERROR_PROC_NOT_FOUND;
}

// The rows of one of the system's tables of IPv4 TCP sockets, copied out of its buffer.
std::optional<std::vector<TcpRow>> table_rows(TCP_TABLE_CLASS table) {
  // Sized for the header and one row, so the first call usually fails with the size the table
  // needs.
  std::vector<std::uint8_t> buffer(sizeof(MIB_TCPTABLE_OWNER_PID));
  // The table can grow between asking its size and reading it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD status = extended_tcp_table(buffer.data(), &size, table);
    if (status == ERROR_INSUFFICIENT_BUFFER) {
      // Sixteen rows of slack absorb sockets opened before the next call; after eight attempts
      // without a buffer that fits, the table counts as unreadable.
      buffer.resize(size + 16 * sizeof(MIB_TCPROW_OWNER_PID));
      continue;
    }
    if (status != NO_ERROR) return std::nullopt;
    DWORD count = 0;
    // The count, and each row below, is copied out of the byte buffer with memcpy rather than read
    // through a cast pointer, so alignment does not matter.
    std::memcpy(&count, buffer.data(), sizeof count);
    const std::size_t first = offsetof(MIB_TCPTABLE_OWNER_PID, table);
    // A count claiming more rows than the returned bytes can hold is refused rather than read past
    // the buffer.
    if (count > (buffer.size() - first) / sizeof(MIB_TCPROW_OWNER_PID)) return std::nullopt;
    std::vector<TcpRow> rows;
    rows.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      MIB_TCPROW_OWNER_PID row{};
      std::memcpy(&row, buffer.data() + first + i * sizeof row, sizeof row);
      // Only rows in the ESTAB state count as established, so far_process passes over rows that
      // are still opening or are closing.
      rows.push_back(TcpRow{ntohl(row.dwLocalAddr), row_port(row.dwLocalPort), ntohl(row.dwRemoteAddr),
                            row_port(row.dwRemotePort), row.dwState == MIB_TCP_STATE_ESTAB, row.dwOwningPid});
    }
    return rows;
  }
  return std::nullopt;
}

// What NtQuerySystemInformation fills for SystemProcessIdInformation.
struct ProcessIdInformation {
  HANDLE process_id;
  UNICODE_STRING image_name;
};
constexpr auto SYSTEM_PROCESS_ID_INFORMATION = static_cast<SYSTEM_INFORMATION_CLASS>(88);

}  // namespace

// Looks the pid up in the enumerated process list; a pid that is not listed gives no user.
std::optional<std::string> listed_user(std::uint32_t pid) {
  PWTS_PROCESS_INFOW list = nullptr;
  DWORD count = 0;
  if (!wts::enumerate_processes(&list, &count)) return std::nullopt;
  std::unique_ptr<WTS_PROCESS_INFOW, WtsFreer> owned(list);
  for (DWORD i = 0; i < count; ++i) {
    if (list[i].ProcessId == pid) return sid_text(list[i].pUserSid);
  }
  return std::nullopt;
}

std::optional<service::FileIdentity> listed_program(std::uint32_t pid) {
  // The longest name a UNICODE_STRING can hold.
  std::vector<wchar_t> name(32767);
  // The pid goes in the structure itself; MaximumLength is the buffer's capacity in bytes, and on
  // success Length holds the name's length in bytes.
  ProcessIdInformation info{reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(pid)),
                            {0, static_cast<USHORT>(name.size() * sizeof(wchar_t)), name.data()}};
  if (!NT_SUCCESS(NtQuerySystemInformation(SYSTEM_PROCESS_ID_INFORMATION, &info, sizeof info, nullptr)))
    return std::nullopt;
  // A device path ("\Device\HarddiskVolume3\..."), which Win32 reaches through GLOBALROOT.
  std::wstring path = L"\\\\?\\GLOBALROOT" + std::wstring(name.data(), info.image_name.Length / sizeof(wchar_t));
  return service::file_identity(wide::to_utf8(path));
}

}  // namespace owner_win

namespace {

class SystemQueries final : public OwnerQueries {
 public:
  std::optional<FarEnd> far_end(TcpEnd own, TcpEnd peer) override {
    // The two tables are read one after the other, so a socket can change between the reads;
    // either one being unreadable gives no answer at all.
    auto connections = owner_win::table_rows(TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (!connections) return std::nullopt;
    auto listeners = owner_win::table_rows(TCP_TABLE_OWNER_PID_LISTENER);
    if (!listeners) return std::nullopt;
    return far_process(*connections, *listeners, own, peer);
  }

  std::optional<std::string> user_of(std::uint32_t pid) override {
    // The token is tried first; if the process cannot be opened or its token cannot be read, the
    // process list answers instead.
    UniqueHandle process = owner_win::open_for_query(pid);
    if (process.valid()) {
      if (auto user = owner_win::token_user(process.get())) return user;
    }
    return owner_win::listed_user(pid);
  }

  std::optional<std::uint32_t> service_process() override { return service::running_process(); }

  std::optional<service::FileIdentity> program_of(std::uint32_t pid) override {
    UniqueHandle process = owner_win::open_for_query(pid);
    if (process.valid()) {
      // 32768 wide characters hold the longest extended-length path. On success, length is the
      // count of characters written, without the terminator.
      std::vector<wchar_t> path(32768);
      DWORD length = static_cast<DWORD>(path.size());
      if (QueryFullProcessImageNameW(process.get(), 0, path.data(), &length))
        return service::file_identity(wide::to_utf8(std::wstring_view(path.data(), length)));
    }
    return owner_win::listed_program(pid);
  }

  std::optional<service::FileIdentity> installed_program() override {
    // The installed program goes through the same file_identity as program_of, so check_listener
    // compares file identities, not path texts.
    return service::file_identity(service::installed_program());
  }
};

}  // namespace

std::shared_ptr<OwnerQueries> system_owner_queries() { return std::make_shared<SystemQueries>(); }

}  // namespace ipc
