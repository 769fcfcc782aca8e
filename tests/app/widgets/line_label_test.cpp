#include "app/widgets/line_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QWidget>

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

}  // namespace
}  // namespace marketly::test
