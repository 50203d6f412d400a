#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <memory>
#include <thread>

#include "main/single_instance_win.h"
#include "platform/file_trust.h"
#include "platform/wide_win.h"
#include "ui/window_win.h"

namespace main {
namespace {
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
}  // namespace

Claim SessionClaim::take() {
  const std::wstring sddl = wide::to_utf16(instance_mutex_sddl(file_trust::own_account()));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return Claim::Failed;
  std::unique_ptr<void, LocalFreer> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  UniqueHandle mutex(CreateMutexW(&attributes, FALSE, wide::to_utf16(INSTANCE_MUTEX_NAME).c_str()));
  const DWORD error = GetLastError();
  // Refused when it exists: its handle is closed at once, so the mark goes with the other process.
  if (mutex.valid() && error == ERROR_ALREADY_EXISTS) return Claim::Taken;
  // Made by a copy that runs elevated, or as another account in this session, with rights that
  // keep this one out: a window runs all the same.
  if (!mutex.valid()) return error == ERROR_ACCESS_DENIED ? Claim::Taken : Claim::Failed;
  *handle_.lock() = std::move(mutex);
  return Claim::Ours;
}

void SessionClaim::release() { handle_.lock()->close(); }

SessionInstance system_instance(SessionClaim& claim) {
  return SessionInstance{
      .claim = [&claim] { return claim.take(); },
      .bring_forward = &ui::bring_forward_window,
      .pause = [] { std::this_thread::sleep_for(WINDOW_LOOK_PAUSE); },
  };
}

}  // namespace main
