#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tolvex::cli {

// Runs job(0) .. job(count - 1) each on its own thread and waits for all.
// Readers spend their time waiting on their lines, so a thread each costs
// no CPU while it waits. A job that throws ends only itself: failed(i, why)
// is called on its thread.
inline void SideBySide(size_t count, const std::function<void(size_t)>& job,
                       const std::function<void(size_t, const std::string&)>& failed) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (size_t i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      try {
        job(i);
      } catch (const std::exception& e) {
        failed(i, e.what());
      }
    });
  for (auto& t : threads) t.join();
}

}  // namespace tolvex::cli
