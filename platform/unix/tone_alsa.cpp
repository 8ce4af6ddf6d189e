#include "platform/unix/tone_alsa.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#ifdef TOLVEX_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#endif

namespace tolvex {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

bool MutedByEnvironment() {
  const char* v = std::getenv("TOLVEX_MUTE");
  return v && *v && std::strcmp(v, "0") != 0;
}

#ifdef TOLVEX_HAVE_ALSA
constexpr unsigned kRate = 48000;
constexpr double kAmplitude = 0.3 * 32767;
constexpr unsigned kRampMs = 4;         // soft edges: no click at start and end
constexpr unsigned kLatencyUs = 50000;  // device buffer we ask for
constexpr auto kGiveUpAfter = std::chrono::milliseconds(250);  // beyond the tone

std::vector<int16_t> SineSamples(unsigned freq_hz, unsigned duration_ms) {
  const size_t count = size_t(kRate) * duration_ms / 1000;
  const size_t ramp = std::min(count / 2, size_t(kRate) * kRampMs / 1000);
  std::vector<int16_t> samples(count);
  const double step = 2 * M_PI * freq_hz / kRate;
  for (size_t i = 0; i < count; ++i) {
    double gain = 1.0;
    if (ramp > 0 && i < ramp) gain = double(i) / double(ramp);
    if (ramp > 0 && count - 1 - i < ramp) gain = double(count - 1 - i) / double(ramp);
    samples[i] = int16_t(std::lround(kAmplitude * gain * std::sin(step * double(i))));
  }
  return samples;
}

// ALSA reports a missing card on stderr at every open; the beep's time is
// all the operator needs to notice, so keep the terminal quiet.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// Plays the samples on the default device and returns once they have been
// heard, or at the deadline. The device stays non-blocking and every wait
// is bounded, so a stalled or absent sound server cannot hang the window.
void Play(const std::vector<int16_t>& samples, SteadyTime deadline) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsaErrors); });

  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return;
  struct Closer {
    snd_pcm_t* pcm;
    ~Closer() {
      snd_pcm_drop(pcm);
      snd_pcm_close(pcm);
    }
  } closer{pcm};
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                         kLatencyUs) < 0) {
    return;
  }
  const auto now = [] { return std::chrono::steady_clock::now(); };
  size_t done = 0;
  while (done < samples.size()) {
    if (now() >= deadline) return;
    const snd_pcm_sframes_t n =
        snd_pcm_writei(pcm, samples.data() + done, snd_pcm_uframes_t(samples.size() - done));
    if (n == -EAGAIN) {
      snd_pcm_wait(pcm, 10);
    } else if (n < 0) {
      if (snd_pcm_recover(pcm, int(n), 1) < 0) return;
    } else {
      done += size_t(n);
    }
  }
  // The last buffer is still playing; wait it out rather than drain, which
  // could block without a bound on a stuck device.
  snd_pcm_sframes_t delay = 0;
  while (now() < deadline && snd_pcm_delay(pcm, &delay) == 0 && delay > 0) {
    const auto ms = std::clamp<snd_pcm_sframes_t>(delay * 1000 / kRate, 1, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}
#endif

}  // namespace

AlsaTone::AlsaTone() : muted_(MutedByEnvironment()) {}

void AlsaTone::Beep(unsigned freq_hz, unsigned duration_ms) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(duration_ms);
#ifdef TOLVEX_HAVE_ALSA
  if (!muted_ && freq_hz > 0 && duration_ms > 0)
    Play(SineSamples(freq_hz, duration_ms), end + kGiveUpAfter);
#else
  (void)freq_hz;
  (void)muted_;
#endif
  // Whatever the device did, the caller waits the beep's full time.
  std::this_thread::sleep_until(end);
}

}  // namespace tolvex
