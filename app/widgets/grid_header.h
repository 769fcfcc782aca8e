// The title row of the data grid: the section texts as Qt draws them, and a
// column's title image (the model's title-image role) drawn at the right
// end of its section, two pixels from the edge. A section with an image
// draws its title in the space left of the image, so that the title never
// runs under the image. A title that does not fit its space keeps its first
// letters: elided at the right ("Disc…"), or, where not even one letter and
// the ellipsis fit, its first letters clipped at the right. Titles are
// measured once (TMeasuredHeader); a section's size adds its image's to its
// title's, so that a sort turned round measures nothing again.
#pragma once

#include <QPixmap>
#include <QStyleOptionHeaderV2>

#include "app/widgets/measured_header.h"

namespace marketly {

class TGridHeader : public TMeasuredHeader {
    Q_OBJECT
public:
    explicit TGridHeader(QWidget* parent = nullptr);

    static constexpr int kImageMargin = 2;

    // Where a section draws its title image and its title text, in the
    // header's viewport; an empty rect for a section without an image (its
    // text then takes the whole section as Qt lays it out).
    QRect TitleImageRect(int logicalIndex) const;
    QRect TitleTextRect(int logicalIndex) const;

protected:
    void DrawSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    // The title image's cache key: a section's picture is of its image too.
    qint64 SectionExtra(int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    QPixmap TitleImage(int logicalIndex) const;
    // The style options of a section drawn in `rect`.
    QStyleOptionHeaderV2 SectionOption(int logicalIndex, const QRect& rect) const;
    // The options of the title of a section drawn in `rect` with an image of
    // the size: its rect is where the style puts the label in the space
    // left of the image.
    QStyleOptionHeaderV2 LabelOption(int logicalIndex, const QRect& rect, const QSize& image) const;
    // The parts of a section's rect: the image at the right, the text's space left of it.
    static QRect ImageRect(const QRect& section, const QSize& image);
    static QRect TextSpace(const QRect& section, const QSize& image);
};

}  // namespace marketly
