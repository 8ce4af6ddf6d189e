#pragma once
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/screen.h"
#include "platform/serial_port.h"
#include "platform/timer_host.h"
#include "platform/tone.h"

namespace tolvex {

// The services the window logic takes from its surroundings; the real ones
// come from the unix and Qt backends, the simulated ones from SimWorld.
struct Platform {
  Clock& clock;
  Tone& tone;
  MessagePump& pump;
  Screen& screen;
  Application& app;
  SerialPorts& ports;
  TimerHost& timers;
};

}  // namespace tolvex
