// The operations count on a beep taking its whole time: a failed beep must
// still pause as long as a heard one.
#include "platform/unix/tone_alsa.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include "tests/unix/pty_support.h"

namespace tolvex {
namespace {

struct SilentCase {
  const char* name;
  std::function<std::unique_ptr<AlsaTone>(const testing::TempDir&)> make;
};

class AlsaToneWallClock : public ::testing::TestWithParam<SilentCase> {};

TEST_P(AlsaToneWallClock, ASilentBeepStillTakesItsFull300ms) {
  testing::TempDir dir;
  const auto tone = GetParam().make(dir);
  const auto start = std::chrono::steady_clock::now();
  tone->Beep(1000, 300);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  // Loose: a beep that waited on a device it could not reach would take longer.
  EXPECT_LT(took, std::chrono::milliseconds(500));
}

INSTANTIATE_TEST_SUITE_P(
    Tone, AlsaToneWallClock,
    ::testing::Values(
        SilentCase{"Muted", [](const testing::TempDir&) { return std::make_unique<AlsaTone>(true); }},
        SilentCase{"MutedByTheEnvironment",
                   [](const testing::TempDir&) {
                     setenv("TOLVEX_MUTE", "1", 1);
                     auto tone = std::make_unique<AlsaTone>();
                     unsetenv("TOLVEX_MUTE");
                     return tone;
                   }},
        // An ALSA configuration that defines no device at all: the open fails.
        SilentCase{"WithoutASoundDevice",
                   [](const testing::TempDir& dir) {
                     const std::string config = dir / "no-devices.conf";
                     std::ofstream(config) << "# no pcm devices\n";
                     setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
                     unsetenv("TOLVEX_MUTE");
                     return std::make_unique<AlsaTone>(false);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex
