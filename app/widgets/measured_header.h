// A header view that keeps the sizes it measured its sections' titles at.
// QHeaderView measures a title by laying its text out in the bold title font
// each time it is asked, and a view asks for every title (up to a hundred at
// each end) whenever its rows are read anew, so a list re-sorted measures the
// same titles again and again. Here each title's size is measured once and
// kept until the font, the style or the sort indicator changes; a title that
// changes is another text and is measured when first asked. Sections whose
// model gives them a size hint, a font or a decoration of their own are
// measured by QHeaderView each time.
//
// Sections are painted from pictures too: a section painted on pixels of one
// value is kept as a picture of its pixels (TPaintedSpot), by everything its
// look follows from (its style option, the painter's font and hints, what is
// under it, the image format and what a subclass adds), and a section of the
// same look is copied from it instead of drawn: the row numbers of a list
// scrolled to its end and back, the titles of a list sorted one way and back.
#pragma once

#include <QCache>
#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QImage>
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
    // A region of several pieces whose sections are apart (the rows a current row left and came to)
    // is painted piece by piece: QHeaderView paints every section across the region's bounding
    // rectangle, those between the pieces only to have them clipped away.
    void paintEvent(QPaintEvent* event) override;
    // A header that does not highlight its sections looks the same whatever is selected, so a new
    // selection paints none of its sections again (a row selected crosses every column title).
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    // From the section's picture where one is kept, else drawn (DrawSection) and kept where it can be.
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const final;
    // Draws a section as the header shows it: as QHeaderView draws it here.
    virtual void DrawSection(QPainter* painter, const QRect& rect, int logicalIndex) const;
    // What a section's look follows from besides its style option (an image of a subclass's own);
    // 0 for nothing.
    virtual qint64 SectionExtra(int logicalIndex) const;

private:
    struct TSectionKey {
        QString text;
        QSize size;
        QRect part;  // the part of the section painted
        int section;
        int state;
        int position;
        int selectedPosition;
        int sortIndicator;
        int textAlignment;
        int iconAlignment;
        qint64 icon;
        int orientation;
        int direction;
        qint64 palette;
        int elideMode;
        bool dragTarget;
        QFont font;
        qint64 extra;
        QRgb under;
        QImage::Format format;
        int hints;
        const QStyle* style;
        bool operator==(const TSectionKey&) const = default;
    };
    friend size_t qHash(const TSectionKey& key, size_t seed) noexcept {
        return qHashMulti(seed, key.text, key.size.width(), key.size.height(), key.part.width(),
                          key.part.height(), key.section, key.state, key.extra, key.under);
    }
    // The bytes of section pictures kept; the least recently used go first.
    static constexpr qsizetype kMaxPictureBytes = 2 << 20;

    // What the kept sizes were measured with.
    mutable QFont font_;
    mutable const QStyle* style_ = nullptr;
    mutable bool sortIndicator_ = false;
    mutable QHash<QString, QSize> sizes_;
    mutable QCache<TSectionKey, QImage> pictures_{kMaxPictureBytes};
};

}  // namespace marketly
