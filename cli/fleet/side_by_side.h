#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace tolvex::cli {

// The fleet's workers: at most `jobs` threads, each taking the next job
// until none is left, and waits for all. Readers spend their time waiting
// on their lines, so a thread costs no CPU while it waits, but each takes
// its stack of address space: the bound keeps a thousand readers within a
// small machine. A job that throws ends only itself: failed(i, why) is
// called for it. When no thread can be started at all, every job fails
// with the system's reason; when some can, they take all the jobs.
void SideBySide(size_t count, size_t jobs, const std::function<void(size_t)>& job,
                const std::function<void(size_t, const std::string&)>& failed);

// The same with the threads made by start (for tests: a start that throws
// std::system_error as the system does when it has no thread left).
using StartThread = std::function<std::thread(std::function<void()>)>;
void SideBySide(size_t count, size_t jobs, const std::function<void(size_t)>& job,
                const std::function<void(size_t, const std::string&)>& failed,
                const StartThread& start);

// The default bound: enough for a site's readers to run at once, small
// enough for a 32-bit process's address space.
constexpr size_t kDefaultJobs = 32;

}  // namespace tolvex::cli
