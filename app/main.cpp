// Start-up: the application object, its title, the main window with its
// creation event, then the event loop until the window has been closed.
#include <QApplication>
#include <QStyleFactory>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>

#include "app/command_line.h"
#include "app/start_up.h"
#include "app/window_trace.h"
#include "platform/platform.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_form_view.h"
#include "platform/qt/qt_message_pump.h"
#include "platform/qt/qt_screen.h"
#include "platform/qt/qt_timer_host.h"
#include "platform/unix/clock_unix.h"
#include "platform/unix/serial_unix.h"
#include "platform/unix/tone_alsa.h"

int main(int argc, char** argv) {
  if (const auto status = tolvex::AnswerInfoOptions(argc, argv, std::cout)) return *status;
  tolvex::WindowOptions options;
  if (const auto status = tolvex::ReadWindowOptions(argc, argv, options, std::cerr)) return *status;
  // The trace file is opened before the toolkit starts, so that a name that
  // cannot be written is told on the terminal, without a display.
  tolvex::SteadyClock clock;
  tolvex::UnixSerialPorts machine_ports;
  std::unique_ptr<tolvex::WindowTrace> trace;
  if (!options.trace_file.empty()) {
    using namespace std::chrono;
    const int64_t epoch_us =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    trace =
        std::make_unique<tolvex::WindowTrace>(machine_ports, clock, options.trace_file, epoch_us,
                                              tolvex::ProgramAndVersion(), options.trace_templates);
    if (!trace->Ok()) {
      std::cerr << "tolvex-reader: cannot write the trace file " << options.trace_file << "\n";
      return 2;
    }
  }
  tolvex::SerialPorts& ports = trace ? trace->ports() : machine_ports;
  QApplication qt_app(argc, argv);
  // One style everywhere: the window's fixed layout is drawn the same on
  // every desktop.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    QApplication::setStyle(fusion);

  tolvex::QtApplication app;
  try {
    tolvex::AlsaTone tone;
    tolvex::QtMessagePump pump;
    tolvex::QtScreen screen;
    // Declared before the window: its timers report to the host when freed.
    tolvex::QtTimerHost timers;
    tolvex::Platform platform{clock, tone, pump, screen, app, ports, timers};

    tolvex::RunMainWindow(
        platform, app,
        [](tolvex::TfrmModule& form) {
          auto view = std::make_unique<tolvex::QtFormView>(form);
          view->Show();
          return view;
        },
        [] { QApplication::exec(); });
  } catch (const std::exception& e) {
    app.ShowException(e.what());
  }
  return 0;
}
