// The title row of the data grid: the section texts as Qt draws them, and a
// column's title image (the model's title-image role) drawn at the right
// end of its section, two pixels from the edge.
#pragma once

#include <QHeaderView>

namespace marketly {

class TGridHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TGridHeader(QWidget* parent = nullptr);

    static constexpr int kImageMargin = 2;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;
};

}  // namespace marketly
