/*
 * Builds the help window and moves its browser between topics. List items carry a topic's file
 * name, and clicks, the Contents button and searches all end in ShowTopic, which turns that name
 * into a file for the browser. Links followed inside the browser bypass ShowTopic, which is why
 * CurrentTopic reads the browser's source instead of a stored name. The book is used by reference
 * throughout and is asked again for each search.
 */
#include "app/help/help_window.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace marketly {

namespace {
// Items show a title but are opened by the file name kept under this role, so equal titles do no
// harm.
constexpr int kFileRole = Qt::UserRole;

void AddTopicItem(QListWidget& list, const THelpTopic& topic) {
    auto* item = new QListWidgetItem(topic.title.isEmpty() ? topic.fileName : topic.title, &list);
    item->setData(kFileRole, topic.fileName);
}
}  // namespace

THelpWindow::THelpWindow(const THelpBook& book, QWidget* parent) : QWidget(parent, Qt::Window), book_(book) {
    setWindowTitle(tr("Marketly Help"));
    resize(900, 600);

    browser_ = new QTextBrowser(this);
    browser_->setOpenLinks(true);
    // Lets the browser find files that a topic names relative to the help folder.
    browser_->setSearchPaths({book_.Folder()});

    auto* toolBar = new QToolBar(this);
    QAction* back = toolBar->addAction(tr("Back"), browser_, &QTextBrowser::backward);
    QAction* forward = toolBar->addAction(tr("Forward"), browser_, &QTextBrowser::forward);
    toolBar->addAction(tr("Contents"), this, [this] { ShowTopic(QLatin1String(THelpBook::kContentsFile)); });
    // The browser signals changes of its history only, so the buttons must start out disabled to
    // match the empty history.
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);

    tabs_ = new QTabWidget(this);
    contents_ = new QListWidget(tabs_);
    for (const THelpTopic* topic : book_.Contents()) AddTopicItem(*contents_, *topic);
    tabs_->addTab(contents_, tr("Contents"));

    auto* searchPage = new QWidget(tabs_);
    search_ = new QLineEdit(searchPage);
    search_->setPlaceholderText(tr("Words to find"));
    auto* findButton = new QPushButton(tr("Find"), searchPage);
    results_ = new QListWidget(searchPage);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(findButton);
    auto* searchLayout = new QVBoxLayout(searchPage);
    searchLayout->addLayout(searchRow);
    searchLayout->addWidget(results_, 1);
    tabs_->addTab(searchPage, tr("Search"));

    // The "No topic found" row carries no file name, so clicking it passes an empty string and
    // ShowTopic falls back to the contents.
    auto open = [this](QListWidgetItem* item) { ShowTopic(item->data(kFileRole).toString()); };
    connect(contents_, &QListWidget::itemActivated, this, open);
    connect(contents_, &QListWidget::itemClicked, this, open);
    connect(results_, &QListWidget::itemActivated, this, open);
    connect(results_, &QListWidget::itemClicked, this, open);
    connect(search_, &QLineEdit::returnPressed, this, &THelpWindow::RunSearch);
    connect(findButton, &QPushButton::clicked, this, &THelpWindow::RunSearch);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(tabs_);
    splitter->addWidget(browser_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({250, 650});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toolBar);
    layout->addWidget(splitter, 1);
}

void THelpWindow::ShowTopic(const QString& fileName) {
    if (book_.Empty()) {
        // The folder name is put into HTML, so it is escaped; a "<" or "&" in the path would
        // otherwise be read as markup.
        browser_->setHtml(
            tr("<p>The help files were not found in %1.</p>").arg(book_.Folder().toHtmlEscaped()));
        return;
    }
    const THelpTopic* topic = book_.Topic(fileName);
    // Taking the name from the book means that an unknown name leads to the contents page rather
    // than to a missing file.
    const QString file = topic != nullptr ? topic->fileName : QLatin1String(THelpBook::kContentsFile);
    browser_->setSource(QUrl::fromLocalFile(book_.PathOf(file)));
}

void THelpWindow::ShowSearch(const QString& query) {
    // Index 1 is the search page, the second tab the constructor adds; reordering the tabs means
    // changing this number.
    tabs_->setCurrentIndex(1);
    search_->setText(query);
    RunSearch();
    // Must follow RunSearch, which fills the list. When nothing was found the first row is the
    // placeholder, whose empty name brings up the contents.
    ShowTopic(results_->count() > 0 ? results_->item(0)->data(kFileRole).toString()
                                    : QLatin1String(THelpBook::kContentsFile));
}

QString THelpWindow::CurrentTopic() const {
    // A followed link may hold the file name relative to the topic it came from.
    return QFileInfo(browser_->source().path()).fileName();
}

void THelpWindow::RunSearch() {
    results_->clear();
    for (const THelpTopic* topic : book_.Search(search_->text())) AddTopicItem(*results_, *topic);
    if (results_->count() == 0) new QListWidgetItem(tr("No topic found"), results_);
}

}  // namespace marketly
