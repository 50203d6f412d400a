// Every throw of the program passes here: the Windows build links with --wrap=__cxa_throw, so the
// runtime's own throws (std::vector::at, operator new) are recorded along with ours.
#include <windows.h>

#include "platform/throw_site.h"

namespace throw_site {
namespace {
// Enough for the thrower and its callers down to the thread's entry; more only costs time per throw.
constexpr unsigned MAX_FRAMES = 32;

// Trivially destructible on purpose, like the thread names: with mingw-w64, a thread_local that has
// a destructor can be destroyed after its thread's storage was freed.
struct Record {
  const void* object;
  const std::type_info* type;
  unsigned short count;
  void* frames[MAX_FRAMES];
};
thread_local Record t_last{};
}  // namespace

std::optional<std::vector<void*>> frames_of(const void* object, const std::type_info* type) {
  // The object tells this thread's own throw from one handed over by another thread
  // (std::rethrow_exception); the type guards against the reuse of a freed object's address.
  if (!object || object != t_last.object || !type || !t_last.type || *type != *t_last.type)
    return std::nullopt;
  return std::vector<void*>(t_last.frames, t_last.frames + t_last.count);
}

}  // namespace throw_site

extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));

// Raw return addresses only: naming their modules waits until a report needs them.
[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  auto& last = throw_site::t_last;
  // Skips this frame, so the first one is the thrower's.
  last.count = RtlCaptureStackBackTrace(1, throw_site::MAX_FRAMES, last.frames, nullptr);
  last.object = object;
  last.type = type;
  __real___cxa_throw(object, type, destroy);
}
}
