// How many pixels two pictures of the same size differ in: the pixel-for-pixel
// comparisons of the grid's own drawing with the style's and the view's.
#pragma once

#include <QImage>

namespace marketly {

inline int DifferingPixels(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) ++differing;
        }
    }
    return differing;
}

}  // namespace marketly
