/*
 * Decides whether this process is the session's window by claiming the mark, and builds the mark's
 * access rules.
 */
#include "main/single_instance.h"

#include "text/textfmt.h"

namespace main {

bool is_session_window(Role role) { return role == Role::Interactive || role == Role::ServiceWindow; }

bool first_in_session(const SessionInstance& instance) {
  for (int look = 0; look < WINDOW_LOOKS; ++look) {
    const Claim claim = instance.claim();
    if (claim != Claim::Taken) return true;
    if (instance.bring_forward()) return false;
    instance.pause();
  }
  // After 50 looks, about five seconds, without the other window showing up, this process still
  // ends.
  return false;
}

std::string instance_mutex_sddl(std::string_view own_account) {
  // MUTEX_ALL_ACCESS, spelt out as it is kept on the mutex.
  std::string sddl = "D:P";
  if (!own_account.empty()) sddl += textfmt::format("(A;;0x1f0001;;;{})", own_account);
  return sddl;
}

}  // namespace main
