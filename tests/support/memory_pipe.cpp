#include "memory_pipe.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace memory_pipe {

namespace {

// Bytes written by one end and not yet read by the other.
struct Direction {
  std::vector<std::uint8_t> bytes;
  std::size_t head = 0;
};

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  Direction towards[2];  // towards[i]: bytes that end i will read
  int handles[2] = {0, 0};
  bool shut_down = false;
};

class End final : public Stream {
 public:
  End(std::shared_ptr<Shared> shared, int side) : shared_(std::move(shared)), side_(side) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->handles[side_];
  }
  ~End() override {
    std::lock_guard lock(shared_->mutex);
    if (--shared_->handles[side_] == 0) shared_->changed.notify_all();
  }
  End(const End&) = delete;
  End& operator=(const End&) = delete;

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    std::unique_lock lock(shared_->mutex);
    Direction& in = shared_->towards[side_];
    shared_->changed.wait(lock, [&] {
      return in.head < in.bytes.size() || shared_->shut_down || shared_->handles[1 - side_] == 0;
    });
    if (shared_->shut_down) return 0;
    std::size_t n = std::min(buffer.size(), in.bytes.size() - in.head);
    if (n == 0) return 0;  // the peer is gone and everything it wrote was read
    std::memcpy(buffer.data(), in.bytes.data() + in.head, n);
    in.head += n;
    if (in.head == in.bytes.size()) {
      in.bytes.clear();
      in.head = 0;
    }
    return n;
  }

  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->shut_down || shared_->handles[1 - side_] == 0)
      return io_error(ErrorKind::BrokenPipe, "Broken pipe (memory pipe)");
    Direction& out = shared_->towards[1 - side_];
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
    shared_->changed.notify_all();
    return bytes.size();
  }

  Result<std::unique_ptr<Stream>> duplicate() override { return std::make_unique<End>(shared_, side_); }

  void shutdown_both() override {
    std::lock_guard lock(shared_->mutex);
    shared_->shut_down = true;
    shared_->changed.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
  int side_;
};

}  // namespace

std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> make_pair() {
  auto shared = std::make_shared<Shared>();
  return {std::make_unique<End>(shared, 0), std::make_unique<End>(shared, 1)};
}

}  // namespace memory_pipe
