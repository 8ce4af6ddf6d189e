/*
 * Runs `count` indexed jobs on up to `jobs` threads that share one atomic counter, each thread
 * taking the next index until none is left, then joins them all. A job that throws a
 * std::exception gets `failed` with its index and e.what(). When no thread can be started, every
 * index goes to `failed` with the system's reason.
 */
#include "cli/fleet/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvex::cli {

void SideBySide(size_t count, size_t jobs, const std::function<void(size_t)>& job,
                const std::function<void(size_t, const std::string&)>& failed) {
  SideBySide(count, jobs, job, failed, [](std::function<void()> f) { return std::thread(f); });
}

void SideBySide(size_t count, size_t jobs, const std::function<void(size_t)>& job,
                const std::function<void(size_t, const std::string&)>& failed,
                const StartThread& start) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    // next++ gives each index to one thread alone, so no job runs twice however the threads race.
    for (size_t i; (i = next++) < count;) {
      try {
        job(i);
      } catch (const std::exception& e) {
        failed(i, e.what());
      }
    }
  };
  std::vector<std::thread> threads;
  std::string refused;
  // At least one thread and never more than there are jobs: count 3 with jobs 32 starts 3, and
  // count 0 starts none.
  const size_t wanted = std::min(count, std::max<size_t>(jobs, 1));
  threads.reserve(wanted);
  for (size_t t = 0; t < wanted; ++t) {
    try {
      threads.push_back(start(work));
    } catch (const std::system_error& e) {
      // Out of threads or address space: the threads started do the work.
      refused = e.what();
      break;
    }
  }
  if (threads.empty())
    for (size_t i; (i = next++) < count;)
      failed(i, "could not be started: no thread could be made (" + refused + ")");
  for (auto& t : threads) t.join();
}

}  // namespace tolvex::cli
