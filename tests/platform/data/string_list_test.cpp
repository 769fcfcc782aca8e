/*
 * Covers a list of strings in two respects: how texts are split into lines and joined again, and
 * how often the change events fire.
 */
#include "platform/data/string_list.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace platform {
namespace {

TEST(StringListTest, TextSplitsAtEveryLineEnd) {
    struct TCase {
        const char* text;
        std::vector<std::string> lines;
    };
    // "\r\n" counts as one line end. A line end closes a line and opens no further one, so
    // "a\r\n\r\n" gives "a" and one empty line.
    const TCase cases[] = {
        {"", {}},     {"a", {"a"}}, {"a\r\nb\nc\rd", {"a", "b", "c", "d"}}, {"a\r\n\r\n", {"a", ""}},
        {"\n", {""}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        TStringList list;
        list.SetText(c.text);
        EXPECT_EQ(list.Lines(), c.lines);
    }
    TStringList list;
    list.Add("SELECT *");
    list.Add("FROM Trip");
    // Text ends every line, the last included, while DelimitedText puts the delimiter only between
    // lines.
    EXPECT_EQ(list.Text(), "SELECT *\r\nFROM Trip\r\n");
    EXPECT_EQ(list.DelimitedText(';'), "SELECT *;FROM Trip");
    list.SetDelimitedText("a;;b", ';');
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "", "b"}));
    // The search ignores case.
    EXPECT_EQ(list.IndexOf("B"), 2);
    EXPECT_THROW(list[3], Exception);
}

TEST(StringListTest, ChangeNoticesOncePerBracket) {
    TStringList list;
    int changing = 0;
    int changed = 0;
    list.OnChanging = [&](TStringList&) { ++changing; };
    list.OnChange = [&](TStringList&) { ++changed; };
    list.Add("x");
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changed, 1);
    // Three changes inside the bracket raise one OnChanging and one OnChange together.
    list.BeginUpdate();
    list.Add("y");
    list.SetText("p\nq");
    list.Delete(0);
    list.EndUpdate();
    EXPECT_EQ(changing, 2);
    EXPECT_EQ(changed, 2);
    list.Clear();
    list.Clear();  // already empty: no change
    EXPECT_EQ(changed, 3);
}

}  // namespace
}  // namespace platform
