// The about window's texts and the column-hiding window's ticks.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "app/dialogs/about_dialog.h"
#include "app/dialogs/hide_columns_dialog.h"
#include "app/help/help_contexts.h"

namespace marketly {
namespace {

// Searches the whole widget tree, nested labels included. Labels without text, such as one that
// shows a picture, are left out.
QStringList LabelTexts(const QWidget& window) {
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

TEST(AboutHideTest, TheAboutWindowShowsTheProgramItsVersionAndTheMaker) {
    TAboutDialog about;
    EXPECT_EQ(about.windowTitle(), "About");
    const QStringList texts = LabelTexts(about);
    // The list's contains() compares whole strings, so each of these must be the full text of a
    // label, not a part of one.
    for (const char* expected : {"Marketly", "Version 2.00", kMakerLine}) {
        EXPECT_TRUE(texts.contains(QLatin1String(expected))) << expected;
    }
    // The program has no web site of its own: the window names none.
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains(QLatin1String("http")) || text.contains(QLatin1String("www.")))
            << text.toStdString();
    }
    EXPECT_FALSE(about.findChild<QLabel*>(QStringLiteral("Logo"))->pixmap().isNull());
    QPushButton* ok = about.findChild<QPushButton*>(QStringLiteral("OkBtn"));
    // The ampersand makes the O the button's shortcut letter.
    EXPECT_EQ(ok->text(), "&OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(about.property("helpContext").toInt(), kHelpAbout);
    // The window is never shown or run: click() emits the button's signal directly, and result()
    // holds what the closing set.
    ok->click();
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(AboutHideTest, TheHideWindowListsSevenColumnsAndGivesBackItsTicks) {
    THideColumnsDialog hide;
    EXPECT_EQ(hide.windowTitle(), "Hide Columns");
    QStringList items;
    for (int i = 0; i < hide.CheckList().count(); ++i) items << hide.CheckList().item(i)->text();
    EXPECT_EQ(items, QStringList({"Aisle", "Brand", "Category", "Discount", "Per Unit", "Size", "Store"}));
    // A value-initialized array is all false, so a new window has no ticks.
    EXPECT_EQ(hide.Ticks(), (std::array<bool, 7>{}));

    // Ticks Brand, Per Unit and Store. The pattern reads differently backwards, so a reversed
    // order would show.
    const std::array<bool, 7> ticks = {false, true, false, false, true, false, true};
    hide.SetTicks(ticks);
    EXPECT_EQ(hide.Ticks(), ticks);
    // A tick the user sets counts as well.
    hide.CheckList().item(0)->setCheckState(Qt::Checked);
    // Ticks() therefore reads the list's items as they are now, not the array last given to
    // SetTicks.
    EXPECT_TRUE(hide.Ticks()[0]);
    EXPECT_EQ(hide.property("helpContext").toInt(), kHelpHideColumns);
    EXPECT_EQ(hide.findChild<QPushButton*>(QStringLiteral("OkBtn"))->text(), "&OK");
}

}  // namespace
}  // namespace marketly
