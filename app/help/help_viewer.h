// The program's help: the topics in the folder "help" beside the program,
// shown in a help window (one at a time, reused). Every help command of the
// windows ends here:
//   ShowContents   the contents topic (the Help command);
//   ShowContext    the topic of a window's context number (F1), the
//                  contents when no topic carries the number;
//   ShowKeyword    the search for words, with the first topic found;
//   ShowTopic      a topic by its file name;
//   CloseAll       closes the help window (the program's end).
// Opened while a modal window runs, the help window belongs to that window,
// so that it can be used beside it; it closes with it.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "app/help/help_book.h"
#include "app/help/help_contexts.h"
#include "app/help/help_window.h"

class QWidget;

namespace marketly {

class THelpViewer {
public:
    explicit THelpViewer(QString folder);
    ~THelpViewer();

    // Reads the topics of another folder; closes the help window.
    void SetFolder(QString folder);
    const THelpBook& Book() const { return *book_; }

    void ShowContents();
    void ShowContext(int context);
    void ShowKeyword(const QString& words);
    void ShowTopic(const QString& fileName);
    void CloseAll();

    // The help window while it is open, else null.
    THelpWindow* Window() const { return window_.data(); }

private:
    THelpWindow& OpenWindow();

    std::unique_ptr<THelpBook> book_;
    QPointer<THelpWindow> window_;
};

// The folder "help" in the program's folder.
QString DefaultHelpFolder();
// The program's help viewer, reading DefaultHelpFolder() when first used.
THelpViewer& HelpViewer();

// Makes F1 in the window (and the widgets in it) open the topic of the context number. The
// number is also kept as the window's property "helpContext".
void InstallHelpKey(QWidget* window, int context);

}  // namespace marketly
