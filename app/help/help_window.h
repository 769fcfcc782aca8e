// A window showing the help topics of a book: the contents list and a
// search field with its results on the left, the topic on the right, with
// Back, Forward and Contents buttons. Links between topics open in place.
#pragma once

#include <QWidget>

#include "app/help/help_book.h"

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTextBrowser;

namespace marketly {

class THelpWindow : public QWidget {
    Q_OBJECT
public:
    // The book stays the caller's and outlives the window.
    explicit THelpWindow(const THelpBook& book, QWidget* parent = nullptr);

    // Shows the topic (the contents when the book has no such file); a book without topics shows
    // where the help was looked for.
    void ShowTopic(const QString& fileName);
    // Fills the search field, lists the topics found and shows the first of them (the contents
    // when none is found).
    void ShowSearch(const QString& query);

    // The file name of the topic shown; empty when none.
    QString CurrentTopic() const;
    QTextBrowser& Browser() const { return *browser_; }
    QListWidget& Contents() const { return *contents_; }
    QListWidget& Results() const { return *results_; }

private:
    void RunSearch();

    const THelpBook& book_;
    QTabWidget* tabs_;
    QListWidget* contents_;
    QLineEdit* search_;
    QListWidget* results_;
    QTextBrowser* browser_;
};

}  // namespace marketly
