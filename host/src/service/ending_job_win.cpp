/*
 * Starts a process as a token's user inside a new job that ends its processes when the job's last
 * handle closes. make_ending_job builds the job. Where the system supports it, JobAttribute names
 * the job in the start-up attribute list, so the process joins it as it is created. Otherwise the
 * process is created suspended, assigned to the job and then resumed. The caller gets both
 * handles.
 */
#include "service/ending_job_win.h"

#include <vector>

#include "platform/os_error.h"
#include "text/textfmt.h"

namespace service {
namespace {

// Reads GetLastError at once, so it must be called before any other system call can change the
// error code.
std::string failed(const char* call) {
  return textfmt::format("{} failed ({})", call, os_error::text(GetLastError()));
}

std::expected<UniqueHandle, std::string> make_ending_job() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return std::unexpected(failed("CreateJobObject"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Only the kill-on-close flag is set; every other extended limit stays zero, so the job
  // restricts nothing else.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return std::unexpected(failed("SetInformationJobObject"));
  }
  return job;
}

// The start-up record's list of attributes that names the job; not ready before Windows 10.
class JobAttribute {
 public:
  explicit JobAttribute(HANDLE job) : job_(job) {
    SIZE_T size = 0;
    // This first call, with a null list, only asks for the buffer size for one attribute; its
    // expected failure is ignored.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    // On failure initialized_ and ready_ stay false, so the destructor deletes nothing and the
    // caller takes the suspended path.
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return;
    initialized_ = true;
    // The list keeps the handle's address: a member, so this object is never moved.
    ready_ = UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr,
                                       nullptr) != 0;
  }
  JobAttribute(const JobAttribute&) = delete;
  JobAttribute& operator=(const JobAttribute&) = delete;
  ~JobAttribute() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }
  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  }

 private:
  HANDLE job_;
  std::vector<unsigned char> buffer_;
  bool initialized_ = false;
  bool ready_ = false;
};

}  // namespace

std::expected<JobProcess, std::string> start_in_ending_job(HANDLE token, std::wstring command,
                                                           std::wstring desktop, JobEntry entry) {
  auto job = make_ending_job();
  if (!job) return std::unexpected(job.error());
  JobAttribute in_job(job->get());
  // Asking for AtCreation is not enough: if the list could not be built, the process takes the
  // Suspended path.
  const bool at_creation = entry == JobEntry::AtCreation && in_job.ready();
  STARTUPINFOEXW startup{};
  // The extended size must go with EXTENDED_STARTUPINFO_PRESENT, and the plain size with the plain
  // start-up record.
  startup.StartupInfo.cb = at_creation ? sizeof startup : sizeof startup.StartupInfo;
  startup.StartupInfo.lpDesktop = desktop.data();
  if (at_creation) startup.lpAttributeList = in_job.list();
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                      (at_creation ? EXTENDED_STARTUPINFO_PRESENT : CREATE_SUSPENDED);
  PROCESS_INFORMATION created{};
  // No environment block: the new process inherits this one's.
  if (!CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                            &startup.StartupInfo, &created)) {
    return std::unexpected(
        textfmt::format("CreateProcessAsUser failed ({})", os_error::text(GetLastError())));
  }
  UniqueHandle process(created.hProcess);
  UniqueHandle thread(created.hThread);
  if (!at_creation) {
    // Not one instruction of it has run yet: one that cannot join the job never runs.
    if (!AssignProcessToJobObject(job->get(), process.get())) {
      std::string error = failed("AssignProcessToJobObject");
      // The error text is taken before TerminateProcess, which could replace the last error.
      TerminateProcess(process.get(), 0);
      return std::unexpected(error);
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      // Closing the job ends it.
      return std::unexpected(failed("ResumeThread"));
    }
  }
  return JobProcess{std::move(process), std::move(*job)};
}

}  // namespace service
