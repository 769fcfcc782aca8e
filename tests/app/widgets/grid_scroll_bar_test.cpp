#include "app/widgets/grid_scroll_bar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "differing_pixels.h"

namespace marketly::test {
namespace {

// How a bar stands: its size, range, page and value, and anything else set on it.
struct TBarState {
    const char* name;
    Qt::Orientation orientation;
    QSize size;
    int maximum;
    int pageStep;
    int value;
    std::function<void(QScrollBar&)> change = [](QScrollBar&) {};
};

void Stand(QScrollBar& bar, const TBarState& state) {
    bar.resize(state.size);
    bar.setRange(0, state.maximum);
    bar.setPageStep(state.pageStep);
    bar.setValue(state.value);
    state.change(bar);
}

void SetDarkPalette(QScrollBar& bar) {
    QPalette palette = bar.palette();
    palette.setColor(QPalette::Button, QColor(40, 40, 48));
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::Base, QColor(20, 20, 20));
    palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    bar.setPalette(palette);
}

// QScrollBar's own picture of a bar in the state.
QImage QtPicture(const TBarState& state) {
    QScrollBar bar(state.orientation);
    Stand(bar, state);
    return bar.grab().toImage();
}

// The states the grid's bars take: the handle at either end and in the middle (there also in a dark
// palette, right after the same bar in its own), lengths that end within a band and on a band's
// edge, a range too small for a handle, inverted and disabled bars, a bar too short for bands, and
// horizontal bars.
std::vector<TBarState> States() {
    return {
        {"list at the top", Qt::Vertical, {14, 470}, 75, 25, 0},
        {"list in the middle", Qt::Vertical, {14, 470}, 75, 25, 40},
        {"list in the middle in a dark palette", Qt::Vertical, {14, 470}, 75, 25, 40, SetDarkPalette},
        {"list at the end", Qt::Vertical, {14, 470}, 75, 25, 75},
        {"long list", Qt::Vertical, {14, 470}, 199975, 25, 123456},
        {"length of whole bands", Qt::Vertical, {14, 4 * TGridScrollBar::kBandLines}, 10, 5, 3},
        {"one line past a band", Qt::Vertical, {14, TGridScrollBar::kBandLines + 1}, 10, 5, 10},
        {"wide bar", Qt::Vertical, {31, 300}, 50, 10, 17},
        {"nothing to scroll", Qt::Vertical, {14, 300}, 0, 10, 0},
        {"inverted",
         Qt::Vertical,
         {14, 300},
         50,
         10,
         12,
         [](QScrollBar& bar) { bar.setInvertedAppearance(true); }},
        {"disabled", Qt::Vertical, {14, 300}, 50, 10, 12, [](QScrollBar& bar) { bar.setEnabled(false); }},
        {"short bar", Qt::Vertical, {14, TGridScrollBar::kBandLines}, 10, 5, 5},
        {"horizontal", Qt::Horizontal, {784, 14}, 400, 100, 150},
        {"horizontal at the end", Qt::Horizontal, {300, 14}, 400, 100, 400},
    };
}

// Each state drawn by a bar of its own: every pixel is as QScrollBar draws it.
TEST(GridScrollBarTest, LooksAsQScrollBarDrawsIt) {
    for (const TBarState& state : States()) {
        SCOPED_TRACE(state.name);
        TGridScrollBar bar(state.orientation);
        Stand(bar, state);
        const QImage expected = QtPicture(state);
        const QImage picture = bar.grab().toImage();
        ASSERT_EQ(expected.size(), state.size);
        ASSERT_EQ(picture.size(), expected.size());
        EXPECT_EQ(DifferingPixels(picture, expected), 0);
    }
}

// One bar taken through the states in turn, twice, so that the second round draws from the looks
// it kept (and, with more states than it keeps, from looks drawn again): every picture is still as
// QScrollBar draws the state.
TEST(GridScrollBarTest, KeptLooksFollowTheBarsState) {
    for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
        std::vector<TBarState> states;
        for (const TBarState& state : States()) {
            if (state.orientation == orientation) states.push_back(state);
        }
        TGridScrollBar bar(orientation);
        for (int round = 0; round < 2; ++round) {
            for (const TBarState& state : states) {
                SCOPED_TRACE(testing::Message() << state.name << ", round " << round);
                // Each state from a bar as made: enabled, in its own palette, not inverted.
                bar.setEnabled(true);
                bar.setPalette(QPalette());
                bar.setInvertedAppearance(false);
                Stand(bar, state);
                const QImage picture = bar.grab().toImage();
                ASSERT_EQ(picture.size(), state.size);
                EXPECT_EQ(DifferingPixels(picture, QtPicture(state)), 0);
            }
        }
    }
}

}  // namespace
}  // namespace marketly::test
