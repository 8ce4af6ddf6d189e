// Start-up: the application object, its title, the main window with its
// creation event, then the event loop until the window has been closed.
#include <QApplication>
#include <QStyleFactory>
#include <exception>
#include <iostream>
#include <memory>

#include "app/command_line.h"
#include "app/start_up.h"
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
  QApplication qt_app(argc, argv);
  // One style everywhere: the window's fixed layout is drawn the same on
  // every desktop.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    QApplication::setStyle(fusion);

  tolvex::QtApplication app;
  try {
    tolvex::SteadyClock clock;
    tolvex::AlsaTone tone;
    tolvex::QtMessagePump pump;
    tolvex::QtScreen screen;
    tolvex::UnixSerialPorts ports;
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
