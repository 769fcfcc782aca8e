/*
 * Fixes a label's height to that of its text and paints a plain line from pixels kept of an
 * earlier paint. paintEvent builds a TLookKey from the label's settings and a hash of the pixels
 * below it, and looks it up in kept_; a hit whose lower pixels also compare equal is copied back.
 * On a miss it saves the lower pixels, lets QLabel paint, reads the result and stores both. If
 * TPaintedSpot gives no usable spot, the label is painted without being kept.
 */
#include "app/widgets/line_label.h"

#include <QEvent>
#include <QMovie>
#include <QPainter>
#include <QPicture>
#include <QTextDocument>
#include <cstring>
#include <optional>

#include "app/widgets/painted_spot.h"

namespace marketly {

namespace {

// The hash of the spot's pixels, line by line.
size_t PixelsHash(const TPaintedSpot& spot) {
    const qsizetype stride = spot.image->bytesPerLine();
    const size_t lineBytes = static_cast<size_t>(spot.pixels.width()) * sizeof(QRgb);
    const uchar* first = spot.image->constBits() + spot.pixels.top() * stride +
                         static_cast<qsizetype>(spot.pixels.left() * sizeof(QRgb));
    size_t hash = 0;
    // Each line's hash seeds the next. Equal hashes do not prove equal pixels, so paintEvent
    // compares them through SamePixels as well.
    for (int y = 0; y < spot.pixels.height(); ++y) hash = qHashBits(first + y * stride, lineBytes, hash);
    return hash;
}

}  // namespace

TLineLabel::TLineLabel(QWidget* parent) : QLabel(parent) {}

void TLineLabel::SetLine(const QString& line) {
    if (line == text()) return;
    // Equal limits mean that the height is already fixed; later texts leave it alone, an empty one
    // too. The measuring follows setText, since sizeHint goes by the text shown.
    const bool fixed = minimumHeight() == maximumHeight();
    setText(line);
    if (!fixed) FixHeight();
}

void TLineLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A style sheet set or changed may keep the style object: what was kept goes.
    if (event->type() == QEvent::StyleChange) kept_.clear();
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FixHeight();
}

void TLineLabel::FixHeight() {
    // Free first: a fixed height is part of what the label asks for.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    // Every line of a font takes the same height, which may differ from that of an empty label.
    if (!text().isEmpty()) setFixedHeight(sizeHint().height());
}

bool TLineLabel::PlainLine() const {
    // QLabel then draws its frame and the text through the style's drawItemText, from the label's
    // own settings alone: no text document, no image, no mnemonic of a buddy.
    if (text().isEmpty() || !pixmap().isNull() || !picture().isNull() || movie() != nullptr ||
        buddy() != nullptr || focusPolicy() != Qt::NoFocus)
        return false;
    if (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) return false;
    return textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()));
}

bool TLineLabel::SamePixels(const TPaintedSpot& spot, const QImage& image) {
    if (image.size() != spot.pixels.size() || image.format() != spot.image->format()) return false;
    const qsizetype stride = spot.image->bytesPerLine();
    const size_t lineBytes = static_cast<size_t>(spot.pixels.width()) * sizeof(QRgb);
    const uchar* first = spot.image->constBits() + spot.pixels.top() * stride +
                         static_cast<qsizetype>(spot.pixels.left() * sizeof(QRgb));
    // Compares the pixels without the padding that may end a scan line.
    for (int y = 0; y < image.height(); ++y) {
        if (std::memcmp(first + y * stride, image.constScanLine(y), lineBytes) != 0) return false;
    }
    return true;
}

void TLineLabel::paintEvent(QPaintEvent* event) {
    if (!PlainLine()) {
        QLabel::paintEvent(event);
        return;
    }
    std::optional<TLookKey> key;
    QImage under;
    {
        // A widget takes one active painter at a time, so this block ends its painter before
        // QLabel opens its own.
        QPainter painter(this);
        const TPaintedSpot spot = TPaintedSpot::Of(painter, rect());
        if (spot) {
            key = TLookKey{text(),
                           size(),
                           spot.part,
                           static_cast<int>(alignment().toInt()) | (wordWrap() ? Qt::TextWordWrap : 0),
                           frameStyle(),
                           lineWidth(),
                           midLineWidth(),
                           contentsMargins(),
                           margin(),
                           indent(),
                           static_cast<int>(layoutDirection()),
                           static_cast<int>(foregroundRole()),
                           isEnabled(),
                           isActiveWindow(),
                           palette().cacheKey(),
                           font(),
                           logicalDpiX(),
                           logicalDpiY(),
                           PixelsHash(spot),
                           spot.image->format(),
                           static_cast<int>(painter.renderHints()),
                           style()};
            const TPixels* pixels = kept_.object(*key);
            if (pixels != nullptr && SamePixels(spot, pixels->under)) {
                spot.Restore(painter, QPoint(0, 0), pixels->painted);
                return;
            }
            // Taken before QLabel paints over these pixels.
            under = spot.Picture();
        }
    }
    QLabel::paintEvent(event);
    if (!key) return;
    QPainter painter(this);
    const TPaintedSpot spot = TPaintedSpot::Of(painter, rect());
    // Both pictures must cover the same part, or a later copy would not fit; otherwise nothing is
    // kept.
    if (!spot || spot.part != key->part) return;
    auto* pixels = new TPixels{std::move(under), spot.Picture()};
    // A picture of 100 by 20 pixels at 4 bytes takes 8000 bytes, so such a look costs a little
    // over 16000 of the 1048576 allowed.
    const qsizetype cost = pixels->under.sizeInBytes() + pixels->painted.sizeInBytes() +
                           static_cast<qsizetype>(sizeof(TPixels)) +
                           key->text.size() * static_cast<qsizetype>(sizeof(QChar));
    // The cache owns the entry from here and may delete it at once when its cost exceeds the
    // limit, so pixels is not used after this. The cost is worked out before the key is moved
    // from.
    kept_.insert(std::move(*key), pixels, cost);
}

}  // namespace marketly
