#include "tests/qt/qt_test_app.h"

#include <QApplication>
#include <QStyleFactory>

namespace tolvex::testing {

void EnsureQtApplication() {
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "qt_tests";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends: widgets of every test are gone by then.
  new QApplication(argc, argv);
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
    QApplication::setStyle(fusion);
  }
}

}  // namespace tolvex::testing
