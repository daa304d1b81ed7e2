#include "batch.h"
#include "eingabe1.h"
#include "terminal.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (argc > 1)
        return phpegen::runBatch(argc, argv);
    phpegen::releaseOwnConsole();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName("phpegen");
    phpegen::Eingabe1 window;
    window.show();
    return app.exec();
}
