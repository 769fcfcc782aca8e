// A header view that keeps the sizes it measured its sections' titles at.
// QHeaderView measures a title by laying its text out in the bold title font
// each time it is asked, and a view asks for every title (up to a hundred at
// each end) whenever its rows are read anew, so a list re-sorted measures the
// same titles again and again. Here each title's size is measured once and
// kept until the font, the style or the sort indicator changes; a title that
// changes is another text and is measured when first asked. Sections whose
// model gives them a size hint, a font or a decoration of their own are
// measured by QHeaderView each time.
#pragma once

#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QString>

namespace marketly {

class TMeasuredHeader : public QHeaderView {
    Q_OBJECT
public:
    // A header as QTableView makes its own: sections that can be clicked and that highlight with
    // the current cell.
    explicit TMeasuredHeader(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    // What the kept sizes were measured with.
    mutable QFont font_;
    mutable const QStyle* style_ = nullptr;
    mutable bool sortIndicator_ = false;
    mutable QHash<QString, QSize> sizes_;
};

}  // namespace marketly
