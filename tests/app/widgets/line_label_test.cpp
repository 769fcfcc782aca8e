#include "app/widgets/line_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "tests/app/widgets/differing_pixels.h"

namespace marketly::test {
namespace {

// Counts the layout requests that reach the widget it watches.
class TLayoutRequests : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

// A row of totals as a window shows it: one framed, centred section of a fixed width, beside
// another row made the same way with a plain label, which lays itself out as Qt does.
template <typename TLabel>
struct TTotalsRow {
    QWidget row;
    TLabel* label = new TLabel(&row);
    TLayoutRequests requests;

    explicit TTotalsRow(int pointSize) {
        auto* layout = new QHBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        label->setFrameStyle(QFrame::Panel | QFrame::Raised);
        label->setAlignment(Qt::AlignCenter);
        label->setFixedWidth(175);
        SetPointSize(pointSize);
        layout->addWidget(label);
        layout->addStretch(1);
        row.installEventFilter(&requests);
        row.show();
        QApplication::processEvents();
    }
    void SetPointSize(int pointSize) {
        QFont font = label->font();
        font.setPointSize(pointSize);
        label->setFont(font);
    }
    void Show(const QString& text) {
        if constexpr (std::is_same_v<TLabel, TLineLabel>) {
            label->SetLine(text);
        } else {
            label->setText(text);
        }
        QApplication::processEvents();
    }
};

// New totals leave the window's layout alone, and the label stands where a plain label of the same
// line stands, also after its font changed (at 20 points an empty label is a pixel shorter than a
// line, so a height fixed before the first line would be off).
TEST(LineLabel, NewLinesAreNotLaidOutAndTheLabelStandsWhereAPlainOneDoes) {
    struct TCase {
        int pointSize;
        int laterPointSize;
    };
    for (const TCase c : {TCase{9, 20}, TCase{20, 8}}) {
        SCOPED_TRACE(c.pointSize);
        TTotalsRow<TLineLabel> line(c.pointSize);
        TTotalsRow<QLabel> plain(c.pointSize);
        line.Show(QStringLiteral("No. Items 3"));
        plain.Show(QStringLiteral("No. Items 3"));
        EXPECT_EQ(line.label->geometry(), plain.label->geometry());
        EXPECT_EQ(line.row.sizeHint(), plain.row.sizeHint());

        line.requests.count = 0;
        plain.requests.count = 0;
        for (const char* text : {"No. Items 12", "Total 1,234.56", "Tax 0.00"}) {
            line.Show(QString::fromLatin1(text));
            plain.Show(QString::fromLatin1(text));
            EXPECT_EQ(line.label->text(), QString::fromLatin1(text));
        }
        EXPECT_EQ(line.requests.count, 0);
        EXPECT_GT(plain.requests.count, 0);  // what the plain label costs its window
        EXPECT_EQ(line.label->geometry(), plain.label->geometry());

        line.SetPointSize(c.laterPointSize);
        plain.SetPointSize(c.laterPointSize);
        QApplication::processEvents();
        // (A shown row keeps its height when its font gets smaller: the label's own height is what
        // tells.)
        EXPECT_EQ(line.label->height(), plain.label->sizeHint().height());
        EXPECT_EQ(line.row.sizeHint(), plain.row.sizeHint());
    }
}

// Three framed, centred labels of a row too narrow for them, each over the end of the one before
// (as the window's totals stand in a narrow window).
template <typename TLabel>
struct TOverlappingRow {
    QWidget row;
    std::vector<TLabel*> labels;

    TOverlappingRow() {
        row.resize(330, 24);
        for (int i = 0; i < 3; ++i) {
            auto* label = new TLabel(&row);
            label->setFrameStyle(QFrame::Panel | QFrame::Raised);
            label->setAlignment(Qt::AlignCenter);
            label->setGeometry(i * 100, 2, 130, 20);
            labels.push_back(label);
        }
        row.show();
    }
    QImage Shot() {
        QApplication::processEvents();
        QImage shot(row.size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        row.render(&shot);
        return shot;
    }
};

// Lines painted again from the pixels kept look exactly as QLabel paints them, after each change of
// what a label's look follows from, the pixels under it included: both rows stay shown through the
// changes and are photographed twice after each (the second time from what the first kept).
TEST(LineLabel, LinesPaintedAgainLookAsQLabelPaintsThem) {
    TOverlappingRow<TLineLabel> line;
    TOverlappingRow<QLabel> plain;
    const auto both = [&](const std::function<void(QLabel&, int)>& change) {
        for (int i = 0; i < 3; ++i) {
            change(*line.labels[static_cast<size_t>(i)], i);
            change(*plain.labels[static_cast<size_t>(i)], i);
        }
    };
    const auto show = [](const char* text) {
        return
            [text](QLabel& label, int i) { label.setText(QString::fromLatin1(text) + QString::number(i)); };
    };
    const std::vector<std::pair<const char*, std::function<void(QLabel&, int)>>> changes = {
        {"first lines", show("Total $1,234.5")},
        {"other lines", show("Tax $0.0")},
        {"the first lines again", show("Total $1,234.5")},
        // The label after it keeps its text over other pixels under its start.
        {"the first label's line longer",
         [](QLabel& label, int i) {
             if (i == 0) label.setText(QStringLiteral("Total $1,234,567,890.12"));
         }},
        // (A line label fixes its height in a new font: both rows take one height.)
        {"a larger font",
         [](QLabel& label, int) {
             QFont font = label.font();
             font.setPointSize(font.pointSize() + 3);
             label.setFont(font);
             label.setFixedHeight(22);
         }},
        {"a text colour",
         [](QLabel& label, int) {
             QPalette palette = label.palette();
             palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
             label.setPalette(palette);
         }},
        {"disabled", [](QLabel& label, int) { label.setEnabled(false); }},
        {"enabled", [](QLabel& label, int) { label.setEnabled(true); }},
        {"aligned right", [](QLabel& label, int) { label.setAlignment(Qt::AlignRight | Qt::AlignVCenter); }},
        {"a sunken frame", [](QLabel& label, int) { label.setFrameStyle(QFrame::Panel | QFrame::Sunken); }},
        {"a margin", [](QLabel& label, int) { label.setMargin(3); }},
        {"narrower", [](QLabel& label, int i) { label.setGeometry(i * 100, 2, 110, 20); }},
        {"rich text", [](QLabel& label, int) { label.setText(QStringLiteral("<b>Total</b> $3.00")); }},
        {"the first lines once more", show("Total $1,234.5")},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        both(change);
        const QImage expected = plain.Shot();
        EXPECT_EQ(DifferingPixels(line.Shot(), expected), 0);
        EXPECT_EQ(DifferingPixels(line.Shot(), expected), 0);
    }
}

}  // namespace
}  // namespace marketly::test
