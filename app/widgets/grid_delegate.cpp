#include "app/widgets/grid_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include "platform/base/scope_exit.h"

namespace marketly {

namespace {

// Whether the style would lay the cell's text out in the whole cell: an item with text only. The
// current cell, which may carry a focus frame, is left to the style.
bool TextOnly(const QStyleOptionViewItem& option) {
    return !option.text.isEmpty() && !(option.features & QStyleOptionViewItem::HasDecoration) &&
           !(option.features & QStyleOptionViewItem::HasCheckIndicator) &&
           !(option.state & QStyle::State_Editing) && !(option.state & QStyle::State_HasFocus) &&
           !option.text.contains(QChar::LineFeed) && !option.text.contains(QChar::LineSeparator);
}

// The colour group the style takes the text colour from.
QPalette::ColorGroup TextColorGroup(const QStyleOption& option) {
    if (!(option.state & QStyle::State_Enabled)) return QPalette::Disabled;
    return option.state & QStyle::State_Active ? QPalette::Normal : QPalette::Inactive;
}

}  // namespace

void TGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = cell.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    if (!TextOnly(cell)) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    // The text's one line, laid out as the style lays it out to draw it: within the cell less the
    // focus frame's margin on either side, aligned as the cell is.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = cell.rect.adjusted(margin, 0, -margin, 0);
    QTextOption textOption;
    textOption.setWrapMode(cell.features & QStyleOptionViewItem::WrapText ? QTextOption::WordWrap
                                                                          : QTextOption::ManualWrap);
    textOption.setTextDirection(cell.direction);
    textOption.setAlignment(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
    QTextLayout layout(cell.text, cell.font);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(textRect.width());
    line.setPosition(QPointF(0, 0));
    const bool oneLine = !layout.createLine().isValid();
    layout.endLayout();
    if (!oneLine || line.naturalTextWidth() > textRect.width()) {
        // Wrapped or elided: the style's own way.
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }

    // The background (and selection) without the text, which follows in the style's order. A cell
    // neither selected, nor coloured, nor alternate, nor under the mouse has none to draw.
    const bool plain = !(cell.state & (QStyle::State_Selected | QStyle::State_MouseOver)) &&
                       cell.backgroundBrush.style() == Qt::NoBrush &&
                       !(cell.features & QStyleOptionViewItem::Alternate);
    if (!plain) {
        QStyleOptionViewItem background = cell;
        background.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    }

    painter->save();
    platform::TOnExit restore([painter] { painter->restore(); });
    painter->setClipRegion(painter->hasClipping() ? painter->clipRegion() & cell.rect : QRegion(cell.rect));
    const QPalette::ColorGroup group = TextColorGroup(cell);
    painter->setPen(cell.palette.color(
        group, cell.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect lines = QStyle::alignedRect(cell.direction, cell.displayAlignment & Qt::AlignVertical_Mask,
                                            QSize(textRect.width(), qRound(line.height())), textRect);
    layout.draw(painter, QPointF(textRect.x(), lines.y()));
}

}  // namespace marketly
