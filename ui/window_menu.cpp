/*
 * Provides the pieces of the Window menu that each window carries: a fixed key and text for each
 * kind of window, building the menu from a list of entries, and raising a chosen window. Each
 * entry brings its own show callback, so this code never refers to the windows themselves.
 */
#include "window_menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace phpegen {

QKeySequence windowKeys(WindowKind kind) {
    switch (kind) {
    case WindowKind::Main:
        return QKeySequence(Qt::CTRL | Qt::Key_1);
    case WindowKind::Preview:
        return QKeySequence(Qt::CTRL | Qt::Key_2);
    case WindowKind::Diagram:
        return QKeySequence(Qt::CTRL | Qt::Key_3);
    }
    // Reached only for a value outside the three enumerators, which gets no key.
    return {};
}

QString windowText(WindowKind kind) {
    switch (kind) {
    case WindowKind::Main:
        return QStringLiteral("&Main window");
    case WindowKind::Preview:
        return QStringLiteral("&Preview");
    case WindowKind::Diagram:
        return QStringLiteral("&Diagram");
    }
    return {};
}

QMenu* addWindowMenu(QMenuBar* bar, const std::vector<WindowEntry>& entries) {
    QMenu* menu = bar->addMenu(QStringLiteral("&Window"));
    menu->setObjectName(QStringLiteral("Window"));
    for (const WindowEntry& entry : entries) {
        QAction* action = menu->addAction(entry.text);
        action->setObjectName(QLatin1String(entry.name));
        action->setShortcut(entry.keys);
        // The menu is the context object, so the connection ends when the menu is destroyed.
        QObject::connect(action, &QAction::triggered, menu, entry.show);
    }
    return menu;
}

void bringToFront(QWidget* window) {
    // A minimised window is restored first; otherwise it is shown, which also covers a hidden one.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    // raise puts it above the others and activateWindow gives it the keyboard focus.
    window->raise();
    window->activateWindow();
}

} // namespace phpegen
