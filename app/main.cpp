/*
 * Any argument sends the program to the batch command line; without one it opens the window when
 * built with it, else prints a hint and exits with status 2.
 */
#include "batch.h"

#ifdef PHPEGEN_WINDOW
#include "eingabe1.h"
#include "terminal.h"

#include <QApplication>
#else
#include <cstdio>
#endif

int main(int argc, char** argv) {
    if (argc > 1)
        return phpegen::runBatch(argc, argv);
#ifdef PHPEGEN_WINDOW
    phpegen::releaseOwnConsole();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName("phpegen");
    phpegen::Eingabe1 window;
    window.show();
    return app.exec();
#else
    std::fputs("phpegen: this phpegen was built without its window; it runs the command line.\n"
               "Try 'phpegen --help'.\n",
               stderr);
    return 2;
#endif
}
