// Start-up: the application object, its title, the main window with its
// creation event, then the event loop until the window has been closed.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>

#include "app/command_line.h"
#include "app/start_up.h"
#include "app/window_trace.h"
#include "platform/exit_cleanup.h"
#include "platform/platform.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_form_view.h"
#include "platform/qt/qt_message_pump.h"
#include "platform/qt/qt_screen.h"
#include "platform/qt/qt_timer_host.h"
#include "platform/unix/clock_unix.h"
#include "platform/unix/serial_unix.h"
#include "platform/unix/tone_alsa.h"

namespace {

// SIGTERM (the end of a desktop session, a service manager): the handler
// only writes a byte; the window reads it in its event loop. A second one
// puts files right at once and ends the program.
int term_pipe[2] = {-1, -1};
volatile std::sig_atomic_t terms = 0;

void OnTerm(int) {
  if (terms > 0) {
    tolvex::RunExitCleanup();
    _exit(128 + SIGTERM);
  }
  terms = 1;
  const char byte = 't';
  (void)!write(term_pipe[1], &byte, 1);
}

void CatchTerm() {
  if (pipe2(term_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnTerm;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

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
  CatchTerm();
  try {
    tolvex::AlsaTone tone;
    tolvex::QtMessagePump pump;
    tolvex::QtScreen screen;
    // Declared before the window: its timers report to the host when freed.
    tolvex::QtTimerHost timers;
    tolvex::Platform platform{clock, tone, pump, screen, app, ports, timers};

    tolvex::TfrmModule* shown = nullptr;
    tolvex::RunMainWindow(
        platform, app,
        [&shown](tolvex::TfrmModule& form) {
          shown = &form;
          auto view = std::make_unique<tolvex::QtFormView>(form);
          view->Show();
          return view;
        },
        [&shown] {
          // On SIGTERM a running monitor stops as at the operator's click,
          // any other operation runs to its end; its port closes and with
          // it its lock file, and then the event loop ends.
          QSocketNotifier term(term_pipe[0], QSocketNotifier::Read);
          QObject::connect(&term, &QSocketNotifier::activated, [&shown] {
            char byte;
            while (read(term_pipe[0], &byte, 1) > 0) {
            }
            if (shown) shown->conn.bReading = false;
            // exit, not quit: quit first asks the windows to close, and
            // this one refuses every close but its own Exit's.
            QCoreApplication::exit(0);
          });
          QApplication::exec();
        });
  } catch (const std::exception& e) {
    app.ShowException(e.what());
  }
  return 0;
}
