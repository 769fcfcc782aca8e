/*
 * Checks the help pages beside the program against what the code asks of them: context numbers
 * find their page, links lead to existing topics, the contents miss no topic, and searches put the
 * expected page first. Most tests read one shared book that Book() loads and that they cannot
 * change, so their order does not matter. The last test builds its own book on a folder that does
 * not exist and expects empty answers.
 */
#include "app/help/help_book.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <set>

#include "app/help/help_contexts.h"
#include "app/help/help_viewer.h"

namespace marketly::test {
namespace {

// The topics as the program finds them: in the folder "help" beside the program.
const THelpBook& Book() {
    // Loaded on the first call and kept for the whole run, so the topic files are read once,
    // however many tests ask.
    static const THelpBook book(DefaultHelpFolder());
    return book;
}

TEST(HelpBookTest, EveryWindowsContextNumberHasItsTopic) {
    ASSERT_FALSE(Book().Empty()) << "no topics in " << Book().Folder().toStdString();
    const std::pair<int, const char*> expected[] = {
        {kHelpMainWindow, "main_window.html"},
        {kHelpCatalogue, "catalogue.html"},
        {kHelpEntryEditor, "editing.html"},
        {kHelpItemEditor, "editing.html"},
        {kHelpLookupLists, "lookups.html"},
        {kHelpSort, "sort.html"},
        {kHelpImport, "import.html"},
        {kHelpTrips, "trips.html"},
        {kHelpPrintPreview, "printing.html"},
        {kHelpAbout, "about.html"},
        {kHelpHideColumns, "hide_columns.html"},
        {kHelpFilterFind, "filter_find.html"},
        {kHelpBackup, "backup.html"},
        {kHelpUpdate, "about.html"},
    };
    // Gathers the numbers the table has covered, so that a number added to kHelpContexts without a
    // row above fails the last loop.
    std::set<int> checked;
    for (const auto& [context, file] : expected) {
        const THelpTopic* topic = Book().TopicOfContext(context);
        ASSERT_NE(topic, nullptr) << "context " << context;
        // Several numbers may share a page: the entry editor and the item editor both expect
        // editing.html.
        EXPECT_EQ(topic->fileName, file) << "context " << context;
        checked.insert(context);
    }
    // The walk covers every number a window can carry.
    for (int context : kHelpContexts) EXPECT_TRUE(checked.count(context)) << "context " << context;
    // The book answers an unknown number with null; falling back to the contents page is left to
    // the viewer.
    EXPECT_EQ(Book().TopicOfContext(999), nullptr);
}

// The entry editor shows "NA" for the per-unit price without a size and for sizes up to 0.5 (which
// round to no whole unit); its topic says so, not "when the size is zero".
TEST(HelpBookTest, TheEditingTopicTellsWhenThePerUnitPriceShowsNA) {
    const THelpTopic* topic = Book().TopicOfContext(kHelpEntryEditor);
    ASSERT_NE(topic, nullptr);
    // Line breaks and runs of blanks become single blanks, so the phrase is found however the page
    // is wrapped. The search minds case, so the topic's text is expected in lower case: "na", not
    // "NA".
    const QString text = topic->text.simplified();
    EXPECT_TRUE(text.contains(QLatin1String("\"na\" when there is no size or the size is 0.5 or less")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("size is zero")));
}

// Every link between topics leads to a topic; every topic has a title and is in the contents.
TEST(HelpBookTest, LinksResolveAndTheContentsListEveryTopic) {
    ASSERT_FALSE(Book().Empty());
    std::set<QString> listed;
    for (const THelpTopic* topic : Book().Contents()) listed.insert(topic->fileName);
    for (const THelpTopic& topic : Book().Topics()) {
        EXPECT_FALSE(topic.title.isEmpty()) << topic.fileName.toStdString();
        for (const QString& link : topic.links) {
            EXPECT_NE(Book().Topic(link), nullptr)
                << topic.fileName.toStdString() << " -> " << link.toStdString();
            EXPECT_TRUE(QFileInfo::exists(Book().PathOf(link))) << link.toStdString();
        }
        // The contents page is the list itself and need not name itself.
        if (topic.fileName != THelpBook::kContentsFile) {
            EXPECT_TRUE(listed.count(topic.fileName))
                << topic.fileName.toStdString() << " is not in the contents";
        }
    }
}

TEST(HelpBookTest, SearchFindsTopicsByKeyword) {
    // The order of the hits matters as well: "tax" puts editing.html first with lookups.html
    // somewhere among the hits, while "tax rate" puts lookups.html first. A query of blanks finds
    // nothing rather than everything.
    struct TCase {
        const char* query;
        const char* first;  // null: nothing found
        const char* alsoFound;
    } cases[] = {
        {"sort", "sort.html", "main_window.html"},
        {"SORT ORDER", "sort.html", nullptr},
        {"pdf", "printing.html", nullptr},
        {"tax rate", "lookups.html", nullptr},
        {"tax", "editing.html", "lookups.html"},
        {"delete trip", "trips.html", nullptr},
        {"Pantry delimiter", "import.html", nullptr},
        {"zebra", nullptr, nullptr},
        {"   ", nullptr, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.query);
        const std::vector<const THelpTopic*> found = Book().Search(QLatin1String(c.query));
        if (c.first == nullptr) {
            EXPECT_TRUE(found.empty());
            // There is no front() to look at in an empty result.
            continue;
        }
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front()->fileName.toStdString(), c.first);
        if (c.alsoFound != nullptr) {
            EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                    [&](const THelpTopic* t) { return t->fileName == c.alsoFound; }));
        }
    }
}

TEST(HelpBookTest, AMissingFolderGivesAnEmptyBook) {
    // The constructor must not throw here; each question to the book then gets an empty list or
    // null.
    const THelpBook book(QStringLiteral("/nonexistent/help"));
    EXPECT_TRUE(book.Empty());
    EXPECT_TRUE(book.Contents().empty());
    EXPECT_EQ(book.TopicOfContext(kHelpSort), nullptr);
    EXPECT_TRUE(book.Search(QStringLiteral("sort")).empty());
}

}  // namespace
}  // namespace marketly::test
