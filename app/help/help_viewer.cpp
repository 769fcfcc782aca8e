/*
 * Routes every help request to one help window, made when first needed and reused while open. The
 * Show methods go through OpenWindow, which creates or raises the window, and then tell it what to
 * display. The window refers to the viewer's book, so the book must outlive it. InstallHelpKey
 * ties a window's help key to the shared viewer.
 */
#include "app/help/help_viewer.h"

#include <QApplication>
#include <QDir>
#include <QKeySequence>
#include <QShortcut>

namespace marketly {

THelpViewer::THelpViewer(QString folder) : book_(std::make_unique<THelpBook>(std::move(folder))) {}

THelpViewer::~THelpViewer() {
    // The program's viewer goes after the application object, which took its windows along.
    if (QCoreApplication::instance() != nullptr) CloseAll();
}

void THelpViewer::SetFolder(QString folder) {
    // The open window holds a reference to the old book, so it has to go before the book is
    // replaced.
    CloseAll();
    book_ = std::make_unique<THelpBook>(std::move(folder));
}

void THelpViewer::ShowContents() { ShowTopic(QLatin1String(THelpBook::kContentsFile)); }

void THelpViewer::ShowContext(int context) {
    const THelpTopic* topic = book_->TopicOfContext(context);
    ShowTopic(topic != nullptr ? topic->fileName : QLatin1String(THelpBook::kContentsFile));
}

void THelpViewer::ShowKeyword(const QString& words) { OpenWindow().ShowSearch(words); }

void THelpViewer::ShowTopic(const QString& fileName) { OpenWindow().ShowTopic(fileName); }

// Deleting null does nothing, and the QPointer becomes null by itself once the window is gone.
void THelpViewer::CloseAll() { delete window_.data(); }

THelpWindow& THelpViewer::OpenWindow() {
    // A modal window blocks every window that is not its own: the help window joins it.
    QWidget* owner = QApplication::activeModalWidget();
    // A parent is set at creation, so a window with another owner is made anew for the modal one.
    // With no modal window running, the open one is kept whatever its parent.
    if (window_ != nullptr && window_->parentWidget() != owner && owner != nullptr) CloseAll();
    if (window_ == nullptr) {
        window_ = new THelpWindow(*book_, owner);
        window_->setAttribute(Qt::WA_DeleteOnClose);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    return *window_;
}

QString DefaultHelpFolder() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help"));
}

THelpViewer& HelpViewer() {
    static THelpViewer viewer(DefaultHelpFolder());
    return viewer;
}

void InstallHelpKey(QWidget* window, int context) {
    window->setProperty("helpContext", context);
    auto* shortcut = new QShortcut(QKeySequence(QKeySequence::HelpContents), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window,
                     [context] { HelpViewer().ShowContext(context); });
}

}  // namespace marketly
