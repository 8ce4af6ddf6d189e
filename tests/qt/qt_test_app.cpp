#include "tests/qt/qt_test_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>
#include <memory>

namespace tolvex::testing {
namespace {

// Owns the application for the whole test run and ends it after the last
// test, so that Qt releases its fonts and platform before the leak check.
class QtEnvironment : public ::testing::Environment {
 public:
  static QtEnvironment& Instance() {
    static QtEnvironment* env =
        static_cast<QtEnvironment*>(::testing::AddGlobalTestEnvironment(new QtEnvironment));
    return *env;
  }
  void Start() {
    if (app_ || QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
      QApplication::setStyle(fusion);
    }
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[9] = "qt_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered at load time: gtest takes environments only before the tests run.
[[maybe_unused]] const QtEnvironment& kRegistered = QtEnvironment::Instance();

}  // namespace

void EnsureQtApplication() {
  QtEnvironment::Instance().Start();
}

}  // namespace tolvex::testing
