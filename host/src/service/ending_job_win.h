#pragma once
// A process that lives no longer than the one that started it: it runs inside a job that ends it
// when the job's last handle closes, and only the starter holds that handle. The system closes it
// however the starter ends, crashes and outright ends included.
#include <windows.h>

#include <expected>
#include <string>

#include "platform/handle_win.h"

namespace service {

// How the process enters its job. AtCreation: as the system creates it (Windows 10 and newer), so
// it never runs outside it; where the system cannot, it is started as with Suspended. Suspended:
// created suspended, put in the job, then let run.
enum class JobEntry { AtCreation, Suspended };

struct JobProcess {
  UniqueHandle process;
  // Closing it ends the process if it still runs.
  UniqueHandle job;
};

// Starts command as token's user on desktop ("winsta0\default"), without a window, with this
// process's environment and no handle inherited. The error is a text for the log.
std::expected<JobProcess, std::string> start_in_ending_job(HANDLE token, std::wstring command,
                                                           std::wstring desktop,
                                                           JobEntry entry = JobEntry::AtCreation);

}  // namespace service
