// The pixels a painter is about to paint a rectangle into, for widgets that
// keep what they painted: a grid's cells and its titles are painted over
// and over with the same looks (a list sorted one way and back, scrolled to
// its end and back), and a look painted once is then copied back instead of
// painted again.
//
// A picture is taken from the very pixels the widget painted, so it holds
// exactly what painting the look again would give, provided it is painted
// under the same conditions: the same image format, pixels of one value
// under it, and the whole rectangle inside the region painted. A spot is
// therefore found only where a painter draws into an image of 32 bits per
// pixel at whole pixels, one device pixel per pixel, with no clip of its own
// and nothing that changes how pixels mix (opacity, composition mode), and
// where the rectangle lies wholly inside the image and inside the single
// rectangle being painted.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <optional>

namespace marketly {

struct TPaintedSpot {
    QImage* image = nullptr;  // the image painted into; null: no spot
    QRect pixels;             // the rectangle in its pixels

    explicit operator bool() const { return image != nullptr; }
    // The spot of a rectangle (in the painter's coordinates); none where the conditions above fail.
    static TPaintedSpot Of(QPainter& painter, const QRect& rect);
    // The value every pixel of the spot holds; nothing when they differ.
    std::optional<QRgb> UniformPixel() const;
    // The spot's pixels as they are now.
    QImage Picture() const { return image->copy(pixels); }
    // Puts a picture taken from a spot of the same size and format back into this spot, pixel for
    // pixel: the painter is the one the spot was found for, the top left the spot's rectangle's in
    // its coordinates.
    void Restore(QPainter& painter, const QPoint& topLeft, const QImage& picture) const;
};

}  // namespace marketly
