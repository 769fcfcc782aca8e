#include "app/widgets/grid_delegate.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/widgets/dataset_model.h"
#include "app/widgets/painted_spot.h"
#include "platform/base/scope_exit.h"

namespace marketly {

namespace {

// Whether the style would lay the cell's text out in the whole cell: an item with text only, or an
// empty item, of which the style draws the background alone. (The current cell's focus frame is
// drawn over the cell, after its text, as the style draws it.)
bool TextOnly(QStyleOptionViewItem::ViewItemFeatures features, QStyle::State state, const QString& text) {
    return !(features & QStyleOptionViewItem::HasDecoration) &&
           !(features & QStyleOptionViewItem::HasCheckIndicator) && !(state & QStyle::State_Editing) &&
           !text.contains(QChar::LineFeed) && !text.contains(QChar::LineSeparator);
}

// The colour group the style takes the text colour from.
QPalette::ColorGroup TextColorGroup(QStyle::State state) {
    if (!(state & QStyle::State_Enabled)) return QPalette::Disabled;
    return state & QStyle::State_Active ? QPalette::Normal : QPalette::Inactive;
}

}  // namespace

void TGridDelegate::UseFont(const QFont& font) const {
    // Glyphs belong to one font: another font starts afresh.
    if (!(font == font_) || font.resolveMask() != font_.resolveMask()) {
        lines_.clear();
        pictures_.clear();
        font_ = font;
    }
}

const TGridDelegate::TLaidLine& TGridDelegate::LaidLine(const QString& text, const QFont& font, int width,
                                                        int layout, const QTextOption& option) const {
    UseFont(font);
    TLineKey key{text, width, layout};
    const auto found = lines_.constFind(key);
    if (found != lines_.constEnd()) return *found;
    if (lines_.size() >= kMaxLines) lines_.clear();

    // The text's one line, laid out as the style lays it out to draw it.
    TLaidLine laid;
    QTextLayout textLayout(text, font);
    textLayout.setTextOption(option);
    textLayout.beginLayout();
    QTextLine line = textLayout.createLine();
    line.setLineWidth(width);
    line.setPosition(QPointF(0, 0));
    const bool oneLine = !textLayout.createLine().isValid();
    textLayout.endLayout();
    laid.fits = oneLine && line.naturalTextWidth() <= width;
    if (laid.fits) {
        laid.glyphs = textLayout.glyphRuns();
        laid.height = qRound(line.height());
    }
    return *lines_.insert(std::move(key), std::move(laid));
}

bool TGridDelegate::ReadLook(const QModelIndex& index, TDataSetModel::TCellLook& look) const {
    const auto* model = qobject_cast<const TDataSetModel*>(index.model());
    return model != nullptr && model->CellLook(index, look) && !look.text.isEmpty() &&
           !look.text.contains(QChar::LineFeed);
}

QStyleOptionViewItem TGridDelegate::WholeOption(const TCellFace& face) {
    QStyleOptionViewItem cell = face.view;
    if (!face.whole) {
        // What initStyleOption sets from the roles the model gives: no font, check state or decoration.
        cell.index = face.index;
        cell.displayAlignment = face.alignment;
        if (face.foreground.isValid()) cell.palette.setBrush(QPalette::Text, QBrush(face.foreground));
        cell.features = face.features;
        cell.text = face.text;
        cell.backgroundBrush = face.background;
        cell.styleObject = nullptr;
    }
    cell.state = face.state;
    return cell;
}

QColor TGridDelegate::PlainBackground(const QStyleOptionViewItem& background, QStyle* style) const {
    const TBackgroundKey key{background.rect.size(),
                             static_cast<int>(background.state),
                             static_cast<int>(background.features),
                             static_cast<int>(background.displayAlignment.toInt()),
                             background.direction,
                             background.backgroundBrush,
                             background.palette,
                             background.palette.currentColorGroup(),
                             background.font,
                             style,
                             background.widget};
    for (const auto& [kept, colour] : backgrounds_) {
        if (kept == key) return colour;
    }
    // Drawn where the cell stands, on a transparent image: one colour in every pixel, opaque, is
    // what the style draws over anything.
    QImage sample(background.rect.size(), QImage::Format_ARGB32_Premultiplied);
    sample.fill(Qt::transparent);
    {
        QPainter painter(&sample);
        painter.translate(-background.rect.topLeft());
        style->drawControl(QStyle::CE_ItemViewItem, &background, &painter, background.widget);
    }
    QColor colour;
    const QRgb first = sample.isNull() ? 0 : sample.pixel(0, 0);
    bool plain = !sample.isNull() && qAlpha(first) == 255;
    for (int y = 0; plain && y < sample.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(sample.constScanLine(y));
        plain = std::all_of(line, line + sample.width(), [first](QRgb pixel) { return pixel == first; });
    }
    if (plain) colour = QColor::fromRgba(first);
    if (backgrounds_.size() >= kMaxBackgrounds) backgrounds_.clear();
    backgrounds_.emplace_back(key, colour);
    return colour;
}

void TGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    TDataSetModel::TCellLook look;
    std::optional<QStyleOptionViewItem> filled;
    std::optional<TCellFace> face;
    if (ReadLook(index, look)) {
        face.emplace(TCellFace{option, look.text, look.alignment, look.foreground,
                               look.background.isValid() ? QBrush(look.background) : QBrush(), option.state,
                               option.features | QStyleOptionViewItem::HasDisplay, index, false});
    } else {
        filled.emplace(option);
        initStyleOption(&*filled, index);
        face.emplace(TCellFace{*filled, filled->text, filled->displayAlignment, QColor(),
                               filled->backgroundBrush, filled->state, filled->features, index, true});
    }
    if (!TextOnly(face->features, face->state, face->text)) {
        const QStyleOptionViewItem cell = WholeOption(*face);
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    if (!(face->state & QStyle::State_HasFocus)) {
        DrawCell(painter, *face, style);
        return;
    }
    // The current cell: the cell without its focus frame, then the frame over it, in the order and
    // within the clip the style draws them in.
    const QStyleOptionViewItem cell = WholeOption(*face);
    face->state &= ~QStyle::State_HasFocus;
    DrawCell(painter, *face, style);
    QStyleOptionFocusRect frame;
    frame.QStyleOption::operator=(cell);
    frame.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &cell, widget);
    frame.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
    const QPalette::ColorGroup group =
        cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    frame.backgroundColor = cell.palette.color(
        group, cell.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
    painter->save();
    platform::TOnExit restore([painter] { painter->restore(); });
    painter->setClipRegion(painter->hasClipping() ? painter->clipRegion() & cell.rect : QRegion(cell.rect));
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, widget);
}

void TGridDelegate::DrawCell(QPainter* painter, const TCellFace& face, QStyle* style) const {
    const QStyleOptionViewItem& view = face.view;
    const QWidget* widget = view.widget;
    // The text's one line within the cell less the focus frame's margin on either side, aligned as
    // the cell is.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = view.rect.adjusted(margin, 0, -margin, 0);
    const bool wrap = face.features & QStyleOptionViewItem::WrapText;
    const Qt::Alignment alignment = QStyle::visualAlignment(view.direction, face.alignment);
    QTextOption textOption;
    textOption.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    textOption.setTextDirection(view.direction);
    textOption.setAlignment(alignment);
    const int layout = static_cast<int>(alignment.toInt()) |
                       (view.direction == Qt::RightToLeft ? 1 << 16 : 0) | (wrap ? 1 << 17 : 0);
    const bool empty = face.text.isEmpty();
    const auto laidLine = [&]() -> const TLaidLine& {
        return LaidLine(face.text, view.font, textRect.width(), layout, textOption);
    };

    // The background (and selection) without the text, which follows in the style's order. A cell
    // neither selected, nor coloured, nor alternate, nor under the mouse has none to draw; another
    // has the one colour the style fills it with, or else the style's own drawing.
    const bool plain = !(face.state & (QStyle::State_Selected | QStyle::State_MouseOver)) &&
                       face.background.style() == Qt::NoBrush &&
                       !(face.features & QStyleOptionViewItem::Alternate);
    QColor fill;
    std::optional<QStyleOptionViewItem> background;
    if (!plain) {
        background.emplace(WholeOption(face));
        background->text.clear();
        // One colour is filled (a device of one pixel per pixel, placed at whole pixels).
        const QTransform& place = painter->transform();
        const bool whole = painter->device()->devicePixelRatio() == 1 &&
                           place.type() <= QTransform::TxTranslate && place.dx() == std::floor(place.dx()) &&
                           place.dy() == std::floor(place.dy());
        fill = whole ? PlainBackground(*background, style) : QColor();
    }
    if (!plain && !fill.isValid()) {
        // The style draws the background: a text that wraps or must be elided is left to the style
        // whole before anything is drawn.
        if (!empty && !laidLine().fits) {
            const QStyleOptionViewItem cell = WholeOption(face);
            style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
            return;
        }
        style->drawControl(QStyle::CE_ItemViewItem, &*background, painter, widget);
    }
    if (empty) {
        // The background is all there is; a plain cell has nothing drawn at all.
        if (fill.isValid()) painter->fillRect(view.rect, fill);
        return;
    }

    // The text colour of the cell's own stands for the palette's text colour in every group.
    const bool selected = face.state & QStyle::State_Selected;
    const QColor pen = !selected && face.foreground.isValid()
                           ? face.foreground
                           : view.palette.color(TextColorGroup(face.state),
                                                selected ? QPalette::HighlightedText : QPalette::Text);
    // The cell's picture, where one was kept of the same look on the same pixels under its text: the
    // colour filled, else what the view or the style left there. A picture is kept only of a line
    // that fits, so a cell found there needs no line of its own.
    UseFont(view.font);
    const TPaintedSpot spot = TPaintedSpot::Of(*painter, view.rect);
    std::optional<QRgb> under;
    if (spot) {
        if (fill.isValid()) {
            under = fill.rgba();
        } else {
            under = plain && ground_ ? ground_ : spot.UniformPixel();
        }
    }
    std::optional<TCellKey> key;
    if (under) {
        key = TCellKey{face.text,
                       view.rect.size(),
                       spot.part,
                       margin,
                       layout,
                       pen.rgba64(),
                       *under,
                       spot.image->format(),
                       static_cast<int>(painter->renderHints())};
        if (const TCellPicture* picture = pictures_.object(*key)) {
            // Outside its ink the cell holds the value under it: the cell's pixels hold it already,
            // unless it is a colour of the cell's own, which is filled as when the text was drawn.
            if (fill.isValid()) painter->fillRect(view.rect, fill);
            if (!picture->ink.isNull())
                spot.Restore(*painter, view.rect.topLeft(), picture->ink, picture->at);
            return;
        }
    }
    const TLaidLine& line = laidLine();
    if (!line.fits) {
        // Wrapped or elided: the style's own way. Nothing of the cell is drawn yet (a background
        // of the style's own was drawn only for a line that fits).
        const QStyleOptionViewItem cell = WholeOption(face);
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    if (fill.isValid()) painter->fillRect(view.rect, fill);
    {
        painter->save();
        platform::TOnExit restore([painter] { painter->restore(); });
        painter->setClipRegion(painter->hasClipping() ? painter->clipRegion() & view.rect
                                                      : QRegion(view.rect));
        painter->setPen(pen);
        const QRect lines = QStyle::alignedRect(view.direction, face.alignment & Qt::AlignVertical_Mask,
                                                QSize(textRect.width(), line.height), textRect);
        const QPointF origin(textRect.x(), lines.y());
        for (const QGlyphRun& glyphs : line.glyphs) painter->drawGlyphRun(origin, glyphs);
    }
    if (key) {
        // The pixels the text changed, the smallest rectangle round them: most of a cell is the value
        // under it, which need not be kept nor copied back.
        const QRect ink = spot.Differing(*under);
        auto* picture = new TCellPicture{ink.isEmpty() ? QImage() : spot.image->copy(ink),
                                         ink.topLeft() - spot.pixels.topLeft()};
        const qsizetype cost = picture->ink.sizeInBytes() + static_cast<qsizetype>(sizeof(TCellPicture)) +
                               key->text.size() * static_cast<qsizetype>(sizeof(QChar));
        pictures_.insert(std::move(*key), picture, cost);
    }
}

}  // namespace marketly
