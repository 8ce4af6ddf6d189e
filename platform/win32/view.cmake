add_library(tolvex_win32_view STATIC
  win32_application.cpp
  win32_form_view.cpp
  win32_look.cpp
  win32_message_pump.cpp
  win32_pictures.cpp
  win32_screen.cpp
  win32_timer_host.cpp
  window_proc_guard.cpp)
target_link_libraries(tolvex_win32_view PUBLIC tolvex_platform tolvex_win32 comctl32 gdi32 user32)
