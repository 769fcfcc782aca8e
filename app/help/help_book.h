// The program's help as a folder of HTML topics. Each "*.html" file is a
// topic; "index.html" is the contents, the default topic, and its links in
// order give the contents list. A topic names itself in <title> and may
// carry, in its <head>:
//   <meta name="help-context" content="6">        context numbers (blank or
//                                                  comma separated) it answers
//   <meta name="keywords" content="sort, order">  index words
// The folder is read once; topics are then looked up by file name, context
// number or search words.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace marketly {

struct THelpTopic {
    QString fileName;  // within the folder, e.g. "sort.html"
    QString title;
    QList<int> contexts;
    QStringList keywords;  // lower case
    QString text;          // the topic as plain text, lower case
    QStringList links;     // href targets as written, anchors removed
};

class THelpBook {
public:
    static constexpr char kContentsFile[] = "index.html";

    // Reads the topics of the folder; a missing or empty folder gives a book without topics.
    explicit THelpBook(QString folder);

    const QString& Folder() const { return folder_; }
    bool Empty() const { return topics_.empty(); }
    const std::vector<THelpTopic>& Topics() const { return topics_; }
    // The topics the contents page links to, in its order.
    std::vector<const THelpTopic*> Contents() const;
    // Null when there is no such topic.
    const THelpTopic* Topic(const QString& fileName) const;
    const THelpTopic* TopicOfContext(int context) const;
    // Topics holding every word of the query (case ignored): those whose title or keywords hold
    // them all come first, then those whose text does; each group in contents order.
    std::vector<const THelpTopic*> Search(const QString& query) const;
    // The full path of a topic's file.
    QString PathOf(const QString& fileName) const;

private:
    QString folder_;
    std::vector<THelpTopic> topics_;
    QHash<QString, size_t> byFile_;
    QHash<int, size_t> byContext_;
};

}  // namespace marketly
