// The pixels a painter is about to paint a rectangle into, for widgets that
// keep what they painted: a grid's cells and its titles are painted over
// and over with the same looks (a list sorted one way and back, scrolled to
// its end and back), and a look painted once is then copied back instead of
// painted again.
//
// A picture is taken from the very pixels the widget painted, so it holds
// exactly what painting the look again would give, provided it is painted
// under the same conditions: the same image format, pixels of one value
// under it, and the same part of the rectangle painted. A spot is therefore
// found only where a painter draws into an image of 32 bits per pixel at
// whole pixels, one device pixel per pixel, with no clip of its own and
// nothing that changes how pixels mix (opacity, composition mode), and where
// the part of the rectangle inside the region being painted is a single
// rectangle. A rectangle cut by the image's edge or by that region (the last
// row and column of a view, the one piece of a region of several that it
// meets) has the part painted as its spot: its pixels follow from the look
// and that part, which the widget keeps in the picture's key beside the look.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <optional>

namespace marketly {

struct TPaintedSpot {
    QImage* image = nullptr;  // the image painted into; null: no spot
    QRect pixels;             // the part of the rectangle painted, in the image's pixels
    QRect part;               // the same part in the rectangle's own coordinates (from 0, 0)

    explicit operator bool() const { return image != nullptr; }
    // The spot of a rectangle (in the painter's coordinates): the part of it that is painted; none
    // where the conditions above fail or nothing of it is painted.
    static TPaintedSpot Of(QPainter& painter, const QRect& rect);
    // The value every pixel of the spot holds; nothing when they differ.
    std::optional<QRgb> UniformPixel() const;
    // The smallest rectangle of the spot (in the image's pixels) that holds every pixel of another
    // value than the one given; empty when every pixel holds it.
    QRect Differing(QRgb value) const;
    // The spot's pixels as they are now.
    QImage Picture() const { return image->copy(pixels); }
    // Puts a picture taken from a spot of the same part of a rectangle of the same size, in the same
    // format, back into this spot, pixel for pixel: the painter is the one the spot was found for,
    // the top left the whole rectangle's in its coordinates. A picture of a piece of such a spot
    // goes where the piece stood: at is the piece's top left within the spot's pixels.
    void Restore(QPainter& painter, const QPoint& topLeft, const QImage& picture, QPoint at = {}) const;
};

}  // namespace marketly
