#pragma once
// A mutex with its value inside and a broken mark: a guard that is destroyed while an exception
// unwinds marks the lock broken, and every later lock() fails with a Crash, so no thread goes on
// with a value that a failed thread may have left half changed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "platform/threads.h"

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) {
        owner_->broken_.store(true);
      }
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Waits on cv for at most timeout, the lock released meanwhile; a lock that another thread
    // broke in between fails as lock() does.
    template <class Rep, class Period>
    void wait_for(std::condition_variable& cv, std::chrono::duration<Rep, Period> timeout) {
      cv.wait_for(lock_, timeout);
      if (owner_->broken_.load()) {
        lock_.unlock();
        fatal("a lock is broken: a thread failed while holding it");
      }
    }

   private:
    friend class Guarded;
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), unwinding_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Guard lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (broken_.load()) {
      held.unlock();
      fatal("a lock is broken: a thread failed while holding it");
    }
    return Guard(this, std::move(held));
  }

  // Never waits; nothing when another thread holds the lock.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    if (broken_.load()) {
      held.unlock();
      fatal("a lock is broken: a thread failed while holding it");
    }
    return Guard(this, std::move(held));
  }

  bool is_broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};
