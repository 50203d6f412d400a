#pragma once
// A first-in first-out queue of samples over one vector that it reuses. Unlike std::deque, which
// frees and allocates blocks as it cycles, it allocates nothing once it has grown to its working size:
// the speaker's device callback must not allocate.
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace audio {

template <class T>
class Ring {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return slots_.size(); }

  void reserve(std::size_t count) {
    if (count > slots_.size()) regrow(count);
  }

  void push_back(std::span<const T> items) {
    if (items.empty()) return;
    if (size_ + items.size() > slots_.size()) regrow(std::max(size_ + items.size(), 2 * slots_.size()));
    std::size_t tail = (head_ + size_) % slots_.size();
    for (const T& item : items) {
      slots_[tail] = item;
      if (++tail == slots_.size()) tail = 0;
    }
    size_ += items.size();
  }

  // Only on a ring that is not empty.
  T pop_front() {
    const T item = slots_[head_];
    if (++head_ == slots_.size()) head_ = 0;
    --size_;
    return item;
  }

  void drop_front(std::size_t count) {
    count = std::min(count, size_);
    if (count == 0) return;
    head_ = (head_ + count) % slots_.size();
    size_ -= count;
  }

  // Keeps the storage for the next use.
  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  void regrow(std::size_t count) {
    std::vector<T> grown(count);
    for (std::size_t i = 0; i < size_; ++i) grown[i] = slots_[(head_ + i) % slots_.size()];
    slots_.swap(grown);
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace audio
