/*
 * Loads a folder of HTML topics into memory and answers lookups from there. The constructor runs
 * ReadTopic on each file, which picks title, context numbers, keywords, links and plain text out
 * of the markup, and then fills two hashes from file name and context number to a position in
 * topics_. Contents follows the links of the index topic, and Search ranks its matches in that
 * same order. The pointers handed out point into topics_, which does not change after
 * construction, so they hold as long as the book lives.
 */
#include "app/help/help_book.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextDocument>
#include <algorithm>

namespace marketly {

namespace {

// Gives the content of each matching tag in document order, so a topic may repeat a meta name. The
// pattern wants name before content and both in double quotes; a tag written otherwise is passed
// over.
QStringList MetaValues(const QString& html, const QString& name) {
    QStringList values;
    static const QRegularExpression meta(
        QStringLiteral("<meta\\s+name=\"([^\"]*)\"\\s+content=\"([^\"]*)\"\\s*/?>"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QRegularExpressionMatch& m : meta.globalMatch(html)) {
        if (m.captured(1).compare(name, Qt::CaseInsensitive) == 0) values << m.captured(2);
    }
    return values;
}

THelpTopic ReadTopic(const QString& folder, const QString& fileName) {
    THelpTopic topic;
    topic.fileName = fileName;
    QFile file(QDir(folder).filePath(fileName));
    // An unreadable file still becomes a topic, one with nothing but its file name.
    if (!file.open(QIODevice::ReadOnly)) return topic;
    const QString html = QString::fromUtf8(file.readAll());

    static const QRegularExpression title(
        QStringLiteral("<title>(.*?)</title>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // Going through a text document resolves entities, so "Sort &amp; find" becomes "Sort & find";
    // simplified() then folds line breaks inside the title into single spaces.
    QTextDocument titleText;
    titleText.setHtml(title.match(html).captured(1));
    topic.title = titleText.toPlainText().simplified();

    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    for (const QString& value : MetaValues(html, QStringLiteral("help-context"))) {
        // "6, 10" gives the contexts 6 and 10; a part that is no whole number is skipped.
        for (const QString& number : value.split(separators, Qt::SkipEmptyParts)) {
            bool ok = false;
            const int context = number.toInt(&ok);
            if (ok) topic.contexts << context;
        }
    }
    for (const QString& value : MetaValues(html, QStringLiteral("keywords"))) {
        for (const QString& word : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!word.trimmed().isEmpty()) topic.keywords << word.trimmed().toLower();
        }
    }
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const QRegularExpressionMatch& m : href.globalMatch(html)) {
        // "sort.html#keys" is kept as "sort.html", while "#top" leaves an empty target, a jump
        // within the page, and is dropped.
        const QString target = m.captured(1).section(QLatin1Char('#'), 0, 0);
        if (!target.isEmpty()) topic.links << target;
    }
    QTextDocument body;
    body.setHtml(html);
    topic.text = body.toPlainText().toLower();
    return topic;
}

// True when every word occurs in the text.
bool HoldsAll(const QString& text, const QStringList& words) {
    return std::all_of(words.begin(), words.end(), [&](const QString& w) { return text.contains(w); });
}

}  // namespace

THelpBook::THelpBook(QString folder) : folder_(std::move(folder)) {
    const QStringList files = QDir(folder_).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    for (const QString& fileName : files) {
        // The hashes keep positions, not pointers, because topics_ may move its elements while it
        // grows.
        byFile_.insert(fileName, topics_.size());
        topics_.push_back(ReadTopic(folder_, fileName));
    }
    for (size_t i = 0; i < topics_.size(); ++i) {
        // Inserting replaces an earlier entry, so when two topics carry the same number the one
        // later in file name order answers it.
        for (int context : topics_[i].contexts) byContext_.insert(context, i);
    }
}

std::vector<const THelpTopic*> THelpBook::Contents() const {
    std::vector<const THelpTopic*> contents;
    const THelpTopic* index = Topic(QLatin1String(kContentsFile));
    if (index == nullptr) return contents;
    for (const QString& link : index->links) {
        const THelpTopic* topic = Topic(link);
        // A link to something that is not a topic of the book is left out, and a topic linked
        // twice stands at its first place.
        if (topic != nullptr && std::find(contents.begin(), contents.end(), topic) == contents.end())
            contents.push_back(topic);
    }
    return contents;
}

const THelpTopic* THelpBook::Topic(const QString& fileName) const {
    const auto it = byFile_.find(fileName);
    return it == byFile_.end() ? nullptr : &topics_[*it];
}

const THelpTopic* THelpBook::TopicOfContext(int context) const {
    const auto it = byContext_.find(context);
    return it == byContext_.end() ? nullptr : &topics_[*it];
}

std::vector<const THelpTopic*> THelpBook::Search(const QString& query) const {
    const QStringList words =
        query.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Without this, a blank query would match every topic, since HoldsAll is true for an empty
    // word list.
    if (words.isEmpty()) return {};
    // Contents order first, then the topics the contents do not list.
    std::vector<const THelpTopic*> order = Contents();
    for (const THelpTopic& topic : topics_) {
        if (std::find(order.begin(), order.end(), &topic) == order.end()) order.push_back(&topic);
    }
    std::vector<const THelpTopic*> named;
    std::vector<const THelpTopic*> mentioned;
    for (const THelpTopic* topic : order) {
        // The line breaks keep a word from matching across the end of one keyword and the start of
        // the next. With title "Sort" and keyword "price", the query "price sort" counts as named;
        // words match as parts too, so "sort" finds "sorting".
        const QString heading =
            topic->title.toLower() + QLatin1Char('\n') + topic->keywords.join(QLatin1Char('\n'));
        if (HoldsAll(heading, words)) {
            named.push_back(topic);
        } else if (HoldsAll(topic->text, words)) {
            mentioned.push_back(topic);
        }
    }
    named.insert(named.end(), mentioned.begin(), mentioned.end());
    return named;
}

QString THelpBook::PathOf(const QString& fileName) const { return QDir(folder_).filePath(fileName); }

}  // namespace marketly
