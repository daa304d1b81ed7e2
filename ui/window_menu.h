// The Window menu that every window of phpegen carries: it lists the other windows, each with
// the same key in every window, and brings the chosen one to the front.
#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>
#include <vector>

class QMenu;
class QMenuBar;
class QWidget;

namespace phpegen {

struct WindowEntry {
    const char* name; // the action's object name
    QString text;
    QKeySequence keys;
    std::function<void()> show;
};

// The windows and their keys: the main window Ctrl+1, the Preview Ctrl+2, the Diagram Ctrl+3.
enum class WindowKind { Main, Preview, Diagram };
QKeySequence windowKeys(WindowKind kind);
QString windowText(WindowKind kind);

// Adds "&Window" to the bar with one item for each entry; returns the menu.
QMenu* addWindowMenu(QMenuBar* bar, const std::vector<WindowEntry>& entries);

// Shows a window that may be hidden or minimised, above the others, with the focus.
void bringToFront(QWidget* window);

} // namespace phpegen
