#pragma once
#include <memory>

#include "app/module.h"
#include "platform/application.h"
#include "platform/platform.h"

namespace tolvex {

// The start-up both programs share once their services exist: the
// application's title, the main window with its creation event, its view
// (made and shown by show_view, which returns it), then the event loop until
// the window has been closed.
template <class ShowView, class RunLoop>
void RunMainWindow(Platform& platform, Application& app, ShowView show_view, RunLoop run_loop) {
  app.SetTitle(kApplicationTitle);
  TfrmModule form(platform);
  const auto view = show_view(form);
  if (!form.Closed()) run_loop();
}

}  // namespace tolvex
