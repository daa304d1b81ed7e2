// phpegen's own help window: the manual's Markdown pages, with their links followed, a search
// field above them, and the keys of the windows listed at the end of the first page. It needs no
// text viewer on the desktop.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QTextBrowser;

namespace phpegen {

class HelpWindow : public QWidget {
    Q_OBJECT

  public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows the Markdown page at path as the first page, whose links lead to the others; false,
    // with nothing changed, when it cannot be read.
    bool showFile(const QString& path);
    // The keys of the windows, as (keys, what they do), listed at the end of the first page.
    void setKeys(const std::vector<std::pair<QString, QString>>& keys);
    // The page shown.
    QUrl source() const;

    // Selects the next place (backward: the one before) that holds the search field's text,
    // going round at the end; false, with a word in the status line, when there is none.
    bool findNext(bool backward = false);
    QString text() const;
    QString selectedText() const;
    QString statusText() const;

  private:
    // After a page is shown: the title, and the keys on the first page.
    void pageShown(const QUrl& url);

    QLineEdit* search_ = nullptr;
    QTextBrowser* view_ = nullptr;
    QLabel* status_ = nullptr;
    QUrl home_;
    QString pageTitle_; // the page's first heading, else its file's name
    std::vector<std::pair<QString, QString>> keys_;
};

} // namespace phpegen
