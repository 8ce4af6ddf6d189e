// An empty Qt window of the program's size, started the way the program
// starts: the part of start-up time and memory that Qt itself takes, and so
// the floor the program's own figures are compared with.
#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    QApplication::setStyle(fusion);
  QWidget window;
  window.setWindowTitle(QStringLiteral("tolvex bench bare window"));
  window.setFixedSize(641, 470);
  window.show();
  return QApplication::exec();
}
