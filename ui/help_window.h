// phpegen's own help window: help.txt as it is, a search field above it, and the keys of the
// windows listed below the text. It needs no text viewer on the desktop.
#pragma once

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace phpegen {

class HelpWindow : public QWidget {
    Q_OBJECT

  public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows the text of the file at path; false, with nothing changed, when it cannot be read.
    bool showFile(const QString& path);
    // The keys of the windows, as (keys, what they do), listed after the help text.
    void setKeys(const std::vector<std::pair<QString, QString>>& keys);

    // Selects the next place (backward: the one before) that holds the search field's text,
    // going round at the end; false, with a word in the status line, when there is none.
    bool findNext(bool backward = false);
    QString text() const;
    QString selectedText() const;
    QString statusText() const;

  private:
    void fill();

    QLineEdit* search_ = nullptr;
    QPlainTextEdit* view_ = nullptr;
    QLabel* status_ = nullptr;
    QString help_;
    std::vector<std::pair<QString, QString>> keys_;
};

} // namespace phpegen
