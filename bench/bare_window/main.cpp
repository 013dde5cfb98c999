// The baseline of the start-up benchmark: what any Qt program with a window, a menu bar and a text field costs.
#include "FirstPaintReporter.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    for (const char *title : {"File", "Edit", "View", "Help"}) {
        QMenu *menu = window.menuBar()->addMenu(QString::fromLatin1(title));
        menu->addAction(QStringLiteral("Open"));
        menu->addAction(QStringLiteral("Close"));
    }
    window.setCentralWidget(new QLineEdit(&window));
    window.resize(1280, 800);
    FirstPaintReporter::installIfRequested(&window);
    window.show();
    return application.exec();
}
