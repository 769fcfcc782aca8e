// How the data grid draws its cells: as the style draws an item of a view,
// with a shorter way for the common cell, a single line of text that fits
// its cell, which is laid out once instead of three times (the style sizes
// it, measures it for eliding and lays it out again to draw it). The cell
// looks the same either way: background, text colour, alignment, clipping
// and clipping are the style's. An empty cell, of which the style draws only
// the background, has that drawn the same way; the current cell is drawn so
// too, and its focus frame over it by the style. Any other cell (an icon, a
// check box, text that wraps or must be elided, a cell being edited) is left
// to the style whole.
//
// The shorter way keeps the glyphs of the texts it laid out, by text, width
// and alignment, for the grid's font: a list read again in another order,
// or another list of the same store's names, draws its cells from them
// without shaping the texts again. Over a dataset model the cell's text,
// alignment and colours are read in one call instead of one per role, and the
// cell is drawn from them and the view's option as it stands, without a copy
// of the option (the style gets a whole one where it draws the cell). A
// background the style fills with one opaque colour (a selected row's) is
// filled with it, found once by drawing it into an image.
//
// A cell drawn the shorter way on pixels of one value is also kept as a
// picture of its pixels (TPaintedSpot), by everything that decides them: its
// text, size, margins and layout, the part of it painted (the last row and
// column of a view are cut by its edge), the colours of its text and of what
// is under it, the image format and the painter's hints, for the grid's font. A
// cell of the same look is then copied from its picture instead of drawn: a
// list sorted one way and back shows the same cells at other rows. The picture
// holds only the rectangle round the pixels the text changed (its ink), with
// where it stands in the cell: every other pixel is the value under the text,
// which the cell holds already or has filled, so a cell is copied back in a
// fraction of its bytes and the same memory keeps pictures of more cells.
#pragma once

#include <QCache>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QString>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <optional>
#include <vector>

#include "app/widgets/dataset_model.h"

namespace marketly {

class TGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The value of every pixel of the cells before they are painted, for the cells the view draws
    // nothing under (a row neither selected nor alternate), as the view filled them for the paint
    // now under way; nothing when it is not known, and each cell's pixels are then looked at.
    void SetCellGround(std::optional<QRgb> ground) { ground_ = ground; }

private:
    // What a cell is drawn from: the option the view passed (rect, state, features, font, palette,
    // direction, widget) and what the cell adds to it, its text, alignment and colours. A cell read
    // from a dataset model in one call is drawn from the view's option as it stands, without the
    // copy of it that initStyleOption would fill (a copy builds a font, palette and locale anew);
    // any other cell has its whole option in `view` already.
    struct TCellFace {
        const QStyleOptionViewItem& view;
        const QString& text;
        Qt::Alignment alignment;
        QColor foreground;  // a text colour of the cell's own; invalid for the palette's
        QBrush background;
        QStyle::State state;
        QStyleOptionViewItem::ViewItemFeatures features;
        QModelIndex index;
        bool whole;  // view is the cell's whole option, its own look set in it
    };
    // The cell's whole option, as initStyleOption sets it, for the style to draw.
    static QStyleOptionViewItem WholeOption(const TCellFace& face);
    // The cell's face from one read of a dataset model's cell (see TDataSetModel::CellLook) instead
    // of one call of data() per role: for a text on one line in a row that can be read; false for
    // any other cell or model.
    bool ReadLook(const QModelIndex& index, TDataSetModel::TCellLook& look) const;
    // Draws a cell of text only (no icon, check box or focus frame, not edited) the shorter way
    // where it can, else through the style.
    void DrawCell(QPainter* painter, const TCellFace& face, QStyle* style) const;

    // A text laid out in one width with one alignment.
    struct TLineKey {
        QString text;
        int width;
        int layout;  // alignment, direction and wrapping together
        bool operator==(const TLineKey&) const = default;
    };
    friend size_t qHash(const TLineKey& key, size_t seed) noexcept {
        return qHashMulti(seed, key.text, key.width, key.layout);
    }
    // Its one line when it fits: its glyphs placed from the text rectangle's left and the line's
    // top, and the line's height. Any other text keeps only that it does not fit.
    struct TLaidLine {
        bool fits = false;
        QList<QGlyphRun> glyphs;
        int height = 0;
    };
    // The line of the text in the cell's font, laid out on first use.
    const TLaidLine& LaidLine(const QString& text, const QFont& font, int width, int layout,
                              const QTextOption& option) const;

    // The one opaque colour the style fills a cell's background with (the option's text cleared), as
    // found by drawing it once into an image; an invalid colour when the style draws anything else
    // there (a gradient, a frame, a translucent brush), which it then draws each time.
    QColor PlainBackground(const QStyleOptionViewItem& background, QStyle* style) const;
    // What the style draws a background from.
    struct TBackgroundKey {
        QSize size;
        int state;
        int features;
        int alignment;
        Qt::LayoutDirection direction;
        QBrush brush;
        QPalette palette;
        QPalette::ColorGroup group;
        QFont font;
        const QStyle* style;
        const QWidget* widget;
        bool operator==(const TBackgroundKey&) const = default;
    };
    static constexpr size_t kMaxBackgrounds = 32;

    // The look of a cell drawn the shorter way: what its pixels follow from, besides the font.
    struct TCellKey {
        QString text;
        QSize size;
        QRect part;
        int margin;
        int layout;
        QRgba64 pen;
        QRgb under;  // the value of every pixel under the text
        QImage::Format format;
        int hints;
        bool operator==(const TCellKey&) const = default;
    };
    friend size_t qHash(const TCellKey& key, size_t seed) noexcept {
        return qHashMulti(seed, key.text, key.size.width(), key.size.height(), key.part.x(), key.part.y(),
                          key.part.width(), key.part.height(), key.margin, key.layout, quint64(key.pen),
                          key.under, int(key.format), key.hints);
    }
    // The ink of a cell's text: the pixels its text changed, the smallest rectangle round them (null
    // when it changed none), and that rectangle's top left within the cell's painted part.
    struct TCellPicture {
        QImage ink;
        QPoint at;
    };
    // Takes the font of the cells drawn now: glyphs and pictures of another font are forgotten.
    void UseFont(const QFont& font) const;

    // More texts than this are forgotten at once and laid out again as they come.
    static constexpr qsizetype kMaxLines = 4096;
    // The bytes of cell pictures kept; the least recently used go first.
    static constexpr qsizetype kMaxPictureBytes = 8 << 20;
    mutable QFont font_;
    mutable QCache<TCellKey, TCellPicture> pictures_{kMaxPictureBytes};
    mutable QHash<TLineKey, TLaidLine> lines_;
    mutable std::vector<std::pair<TBackgroundKey, QColor>> backgrounds_;
    std::optional<QRgb> ground_;
};

}  // namespace marketly
