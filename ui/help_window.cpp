#include "help_window.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace phpegen {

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
    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("text"));
    view_->setReadOnly(true);
    view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setLineWrapMode(QPlainTextEdit::NoWrap); // help.txt is wrapped as written
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(search_, 1);
    row->addWidget(previous);
    row->addWidget(next);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(view_, 1);
    layout->addWidget(status_);

    connect(search_, &QLineEdit::returnPressed, this, [this] { findNext(); });
    connect(next, &QPushButton::clicked, this, [this] { findNext(); });
    connect(previous, &QPushButton::clicked, this, [this] { findNext(true); });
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
    addKey(QKeySequence::Close, [this] { close(); });
    addKey(QKeySequence(Qt::Key_Escape), [this] { close(); });

    const int chars = view_->fontMetrics().horizontalAdvance(QLatin1Char('x'));
    resize(std::max(560, chars * 104), 640);
}

bool HelpWindow::showFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    help_ = QString::fromUtf8(file.readAll());
    setWindowTitle(QStringLiteral("phpegen Help \u2014 %1").arg(QFileInfo(path).fileName()));
    fill();
    return true;
}

void HelpWindow::setKeys(const std::vector<std::pair<QString, QString>>& keys) {
    keys_ = keys;
    fill();
}

void HelpWindow::fill() {
    QString text = help_;
    if (!keys_.empty()) {
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += QStringLiteral("\nKEYS\n\n");
        int width = 0;
        for (const auto& key : keys_)
            width = std::max(width, static_cast<int>(key.first.size()));
        for (const auto& [keys, what] : keys_)
            text += QStringLiteral("  %1  %2\n").arg(keys, -width).arg(what);
    }
    view_->setPlainText(text);
}

bool HelpWindow::findNext(bool backward) {
    const QString wanted = search_->text();
    if (wanted.isEmpty())
        return false;
    const QTextDocument::FindFlags flags =
        backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (view_->find(wanted, flags)) {
        status_->clear();
        return true;
    }
    // Round from the other end.
    QTextCursor start(view_->document());
    start.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    const QTextCursor keep = view_->textCursor();
    view_->setTextCursor(start);
    if (view_->find(wanted, flags)) {
        status_->setText(backward ? QStringLiteral("Went round to the end.")
                                  : QStringLiteral("Went round to the start."));
        return true;
    }
    view_->setTextCursor(keep);
    status_->setText(QStringLiteral("\u201C%1\u201D is not in the help.").arg(wanted));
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
