// A group of threads that its owner can wait for: every task spawned through
// it is joined by Wait, so nothing it runs outlives the owner.
#ifndef OSTREL_NFC_CORE_TASK_GROUP_H_
#define OSTREL_NFC_CORE_TASK_GROUP_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel::nfc {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();

  // Runs `task` on a new thread. Returns false, and runs nothing, once the
  // group is closed.
  bool Spawn(std::function<void()> task);
  // Accept new tasks again (after Close).
  void Open();
  // Refuse new tasks from now on.
  void Close();
  // Waits until every spawned task has ended.
  void Wait();
  // How many tasks have been spawned and not yet joined.
  size_t Size() const;

 private:
  struct Task {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void ReapLocked();

  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Task>> tasks_;
  bool closed_ = false;
};

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_TASK_GROUP_H_
