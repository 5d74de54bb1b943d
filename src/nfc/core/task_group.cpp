/*
 * Runs each task on its own thread and keeps its entry until the thread is joined, either by a
 * later Spawn, if it has finished, or by Wait.
 */
#include "nfc/core/task_group.h"

#include <utility>

namespace ostrel::nfc {

TaskGroup::~TaskGroup() {
  // Closing first keeps tasks from spawning more, so the loop in Wait can end.
  Close();
  Wait();
}

bool TaskGroup::Spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ReapLocked();
  auto entry = std::make_unique<Task>();
  // The entry lives on the heap, so this pointer stays valid when Wait swaps the list.
  Task* raw = entry.get();
  tasks_.push_back(std::move(entry));
  raw->thread = std::thread([raw, task = std::move(task)] {
    task();
    // Set last, so ReapLocked joins only threads about to exit and holds the mutex briefly.
    raw->done.store(true, std::memory_order_release);
  });
  return true;
}

void TaskGroup::Open() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

void TaskGroup::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

// Must not be called from one of the group's own tasks, as a thread cannot join itself.
void TaskGroup::Wait() {
  for (;;) {
    std::list<std::unique_ptr<Task>> tasks;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      // Joining happens outside the lock, since a running task may need it for Spawn.
      tasks.swap(tasks_);
    }
    // A task may spawn another while we join; the loop picks it up.
    for (auto& task : tasks) {
      if (task->thread.joinable()) task->thread.join();
    }
  }
}

size_t TaskGroup::Size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void TaskGroup::ReapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done.load(std::memory_order_acquire)) {
      (*it)->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ostrel::nfc
