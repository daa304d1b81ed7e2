/*
 * Shows the manual's Markdown pages in a text browser, with a search row above and a status line
 * below. showFile sets the home page and the folder its links resolve against. Each source change
 * runs pageShown, which titles the window from the page's first heading and, on the home page
 * only, appends a table of the keys given to setKeys. findNext searches the shown page, then the
 * folder's other .md files in name order, testing each in a scratch document before the view
 * switches to it. Contents, setKeys' reload and the keys table do nothing until showFile has set
 * home_.
 */
#include "help_window.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace phpegen {

namespace {

// A cell of a Markdown table: its text with | and \ escaped.
QString cell(QString text) {
    // Backslashes are escaped before bars, so the backslash added before a bar is not doubled:
    // "a|b" becomes "a\|b", not "a\\|b".
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('|'), QLatin1String("\\|"));
    return text;
}

// Lets the home page be recognised when shown at an anchor, since home_ itself never carries a
// fragment.
QUrl withoutFragment(const QUrl& url) {
    return url.adjusted(QUrl::RemoveFragment);
}

} // namespace

// Qt::Window makes this a top-level window even when it has a parent.
HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Help"));
    setWindowTitle(QStringLiteral("phpegen Help"));

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("Search (Ctrl+F; Enter or F3 finds the next)"));
    search_->setClearButtonEnabled(true);
    auto* label = new QLabel(QStringLiteral("&Find:"), this);
    label->setBuddy(search_);
    auto* next = new QPushButton(QStringLiteral("&Next"), this);
    auto* previous = new QPushButton(QStringLiteral("&Previous"), this);
    auto* back = new QPushButton(QStringLiteral("&Back"), this);
    // Stays disabled until the browser reports history through backwardAvailable.
    back->setEnabled(false);
    auto* contents = new QPushButton(QStringLiteral("&Contents"), this);
    contents->setObjectName(QStringLiteral("contents"));
    view_ = new QTextBrowser(this);
    view_->setObjectName(QStringLiteral("text"));
    // Links to other pages of the manual are followed here, others open in the desktop's
    // browser.
    view_->setOpenLinks(true);
    view_->setOpenExternalLinks(true);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));

    auto* row = new QHBoxLayout;
    row->addWidget(back);
    row->addWidget(contents);
    row->addSpacing(12);
    row->addWidget(label);
    row->addWidget(search_, 1);
    row->addWidget(previous);
    row->addWidget(next);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(view_, 1);
    layout->addWidget(status_);

    // Enter in the field steps to the next match, the same as Next and F3.
    connect(search_, &QLineEdit::returnPressed, this, [this] { findNext(); });
    connect(next, &QPushButton::clicked, this, [this] { findNext(); });
    connect(previous, &QPushButton::clicked, this, [this] { findNext(true); });
    connect(back, &QPushButton::clicked, view_, &QTextBrowser::backward);
    connect(contents, &QPushButton::clicked, this, [this] {
        // Before showFile has succeeded there is no home page to return to, so the button does
        // nothing.
        if (!home_.isEmpty())
            view_->setSource(home_, QTextDocument::MarkdownResource);
    });
    connect(view_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    // Runs after every change of page, so the title and the keys table follow the page shown.
    connect(view_, &QTextBrowser::sourceChanged, this, &HelpWindow::pageShown);
    // Each shortcut is a QAction added to the window, so it works wherever the focus is inside the
    // window.
    auto addKey = [this](const QKeySequence& keys, std::function<void()> act) {
        auto* action = new QAction(this);
        action->setShortcuts({keys});
        connect(action, &QAction::triggered, this, std::move(act));
        addAction(action);
    };
    addKey(QKeySequence::Find, [this] {
        search_->setFocus();
        search_->selectAll();
    });
    addKey(QKeySequence::FindNext, [this] { findNext(); });
    addKey(QKeySequence::FindPrevious, [this] { findNext(true); });
    addKey(QKeySequence::Back, [this] { view_->backward(); });
    addKey(QKeySequence::Forward, [this] { view_->forward(); });
    addKey(QKeySequence::Close, [this] { close(); });
    addKey(QKeySequence(Qt::Key_Escape), [this] { close(); });

    // About 104 average characters wide, but at least 560 pixels: an 'x' 7 pixels wide gives 728.
    const int chars = view_->fontMetrics().horizontalAdvance(QLatin1Char('x'));
    resize(std::max(560, chars * 104), 640);
}

// The file is opened only to check it can be read; on failure home_, history and search path stay
// as they were.
bool HelpWindow::showFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.close();
    home_ = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    // Clears history so Back cannot lead into the previously shown manual.
    view_->clearHistory();
    view_->setSearchPaths({QFileInfo(path).absolutePath()});
    view_->setSource(home_, QTextDocument::MarkdownResource);
    return true;
}

void HelpWindow::setKeys(const std::vector<std::pair<QString, QString>>& keys) {
    keys_ = keys;
    // The table is built only on the home page, so only that page needs reloading for the new keys
    // to appear.
    if (!home_.isEmpty() && withoutFragment(view_->source()) == home_)
        view_->reload();
}

QUrl HelpWindow::source() const {
    return view_->source();
}

void HelpWindow::pageShown(const QUrl& url) {
    const QTextBlock first = view_->document()->firstBlock();
    // A page that does not start with a heading is titled by its file name.
    pageTitle_ = first.blockFormat().headingLevel() > 0 ? first.text() : url.fileName();
    setWindowTitle(QStringLiteral("phpegen Help \u2014 %1").arg(pageTitle_));
    status_->clear();
    // No table without keys, and none on any page but the home page.
    if (keys_.empty() || withoutFragment(url) != home_)
        return;
    QString table =
        QStringLiteral("## Keys of the windows\n\n| Keys | What they do |\n|---|---|\n");
    for (const auto& [keys, what] : keys_)
        table += QStringLiteral("| %1 | %2 |\n").arg(cell(keys), cell(what));
    QTextCursor end(view_->document());
    end.movePosition(QTextCursor::End);
    // The new block keeps the table from joining the page's last paragraph.
    end.insertBlock();
    end.insertMarkdown(table);
}

bool HelpWindow::findNext(bool backward) {
    const QString wanted = search_->text();
    // An empty search finds nothing and leaves the status line as it was.
    if (wanted.isEmpty())
        return false;
    const QTextDocument::FindFlags flags =
        backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // find starts from the current selection, so repeated calls step through the page's matches.
    if (view_->find(wanted, flags)) {
        status_->clear();
        return true;
    }
    // On to the next page of the manual that holds it, going round to this one.
    const QFileInfo shown(view_->source().toLocalFile());
    QStringList pages = shown.dir().entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    // Keeps indexOf below from failing when the shown page is not a .md file of that folder.
    if (!pages.contains(shown.fileName()))
        pages.prepend(shown.fileName());
    // Reversed, the same walk visits pages in descending name order.
    if (backward)
        std::reverse(pages.begin(), pages.end());
    const qsizetype at = std::max<qsizetype>(0, pages.indexOf(shown.fileName()));
    // Visits every other page once and the shown page last: for [a, b, c] with b shown, at is 1
    // and the pages are c, a, b.
    for (qsizetype i = 1; i <= pages.size(); ++i) {
        const QString page = pages[(at + i) % pages.size()];
        const QString path = shown.dir().filePath(page);
        QFile file(path);
        if (page != shown.fileName() && !file.open(QIODevice::ReadOnly))
            continue;
        if (page != shown.fileName()) {
            // A scratch document tests the page, so the view switches only to a page that holds
            // the text.
            QTextDocument text;
            text.setMarkdown(QString::fromUtf8(file.readAll()));
            if (text.find(wanted).isNull())
                continue;
            // Showing the page runs pageShown, which sets pageTitle_ used in the status message.
            view_->setSource(QUrl::fromLocalFile(path), QTextDocument::MarkdownResource);
        }
        // Starts at the page's start (its end going backward), so the whole page is searched; on
        // the shown page this is the wrap-around.
        QTextCursor start(view_->document());
        start.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        // Kept so a failed search leaves the reader's selection where it was.
        const QTextCursor keep = view_->textCursor();
        view_->setTextCursor(start);
        if (view_->find(wanted, flags)) {
            status_->setText(page == shown.fileName()
                                 ? (backward ? QStringLiteral("Went round to the end.")
                                             : QStringLiteral("Went round to the start."))
                                 : QStringLiteral("Found on \u201C%1\u201D.").arg(pageTitle_));
            return true;
        }
        view_->setTextCursor(keep);
    }
    status_->setText(QStringLiteral("\u201C%1\u201D is not in the manual.").arg(wanted));
    return false;
}

QString HelpWindow::text() const {
    return view_->toPlainText();
}

QString HelpWindow::selectedText() const {
    return view_->textCursor().selectedText();
}

QString HelpWindow::statusText() const {
    return status_->text();
}

} // namespace phpegen
