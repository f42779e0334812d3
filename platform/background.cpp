#include "platform/background.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel::platform {

namespace {

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished;
};

struct Workers {
  std::mutex mu;
  std::list<Worker> running;
};

// Never destroyed: threads may still run while the process ends.
Workers& workers() {
  static Workers* all = new Workers;
  return *all;
}

}  // namespace

void run_in_background(std::function<void()> work) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), finished]() mutable {
    work();
    finished->store(true);
  });
  std::list<Worker> done;
  {
    Workers& all = workers();
    std::lock_guard lock(all.mu);
    for (auto it = all.running.begin(); it != all.running.end();) {
      auto next = std::next(it);
      if (it->finished->load()) done.splice(done.end(), all.running, it);
      it = next;
    }
    all.running.push_back(Worker{std::move(thread), std::move(finished)});
  }
  // Their work is over: only their ends are waited for, outside the lock.
  for (Worker& w : done) w.thread.join();
}

}  // namespace ostrel::platform
