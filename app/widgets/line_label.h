// A label that shows one line of text at a time (a total, a count) in a box
// of fixed size: its owner sets the width, and its height is that of one
// line in its font and frame. A new text then only repaints the label: a
// label whose size may follow its text has its window laid out again at
// every change, which a window that updates its totals on each trip it
// opens would pay for each time.
//
// The pixels a plain line was painted into are also kept (TPaintedSpot), by
// everything its look follows from: its text, size, frame, margins,
// alignment, font and the screen's logical resolution, palette and state, the
// image format, the painter's hints, and the very pixels under it, which need
// not be of one value (labels of a row too narrow for them overlap their
// neighbours). A line painted again over the same pixels (a trip's totals
// when the trip is opened again) is then copied from what it gave before
// instead of laid out and drawn. Only a plain line is kept: a label with a
// picture, a movie, rich text, a buddy or text the user can select or focus
// is painted by QLabel each time.
#pragma once

#include <QCache>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QString>

namespace marketly {

struct TPaintedSpot;

class TLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLineLabel(QWidget* parent = nullptr);

    // Shows the line. The first line shown in a font fixes the label's height at the height it asks
    // for; an empty text leaves the height to the layout.
    void SetLine(const QString& line);

protected:
    // Another font or style measures the height again.
    void changeEvent(QEvent* event) override;
    // Copied from the pixels kept of the same look over the same pixels, else painted by QLabel and
    // kept where it can be.
    void paintEvent(QPaintEvent* event) override;

private:
    void FixHeight();
    // Whether QLabel paints the label as its frame and one plain text, from what the key holds.
    bool PlainLine() const;

    // The look of the label: what its pixels follow from besides the pixels under it.
    struct TLookKey {
        QString text;
        QSize size;
        QRect part;  // the part of the label painted
        int alignment;
        int frameStyle;
        int lineWidth;
        int midLineWidth;
        QMargins contents;
        int margin;
        int indent;
        int direction;
        int foreground;
        bool enabled;
        bool active;
        qint64 palette;
        QFont font;
        int dpiX;  // the screen's logical resolution, which scales the font's points
        int dpiY;
        size_t underHash;  // of the pixels under the part painted
        QImage::Format format;
        int hints;
        const QStyle* style;
        bool operator==(const TLookKey&) const = default;
    };
    friend size_t qHash(const TLookKey& key, size_t seed) noexcept {
        return qHashMulti(seed, key.text, key.size.width(), key.size.height(), key.part.width(),
                          key.part.height(), key.palette, key.underHash);
    }
    // The pixels under the part painted and what painting gave there.
    struct TPixels {
        QImage under;
        QImage painted;
    };
    // Whether the spot's pixels are those of the image, pixel for pixel.
    static bool SamePixels(const TPaintedSpot& spot, const QImage& image);

    // The bytes kept; the least recently used go first.
    static constexpr qsizetype kMaxPixelBytes = 1 << 20;
    QCache<TLookKey, TPixels> kept_{kMaxPixelBytes};
};

}  // namespace marketly
