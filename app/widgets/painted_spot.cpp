#include "app/widgets/painted_spot.h"

#include <QPaintEngine>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace marketly {

TPaintedSpot TPaintedSpot::Of(QPainter& painter, const QRect& rect) {
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || rect.isEmpty()) return {};
    QPaintDevice* device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) return {};
    auto* image = static_cast<QImage*>(device);
    switch (image->format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            break;
        default:
            return {};
    }
    if (image->devicePixelRatio() != 1 || painter.hasClipping() || painter.opacity() != 1 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return {};
    const QTransform& place = painter.deviceTransform();
    if (place.type() > QTransform::TxTranslate || place.dx() != std::floor(place.dx()) ||
        place.dy() != std::floor(place.dy()))
        return {};
    const QRect whole = rect.translated(static_cast<int>(place.dx()), static_cast<int>(place.dy()));
    QRect pixels = whole & image->rect();
    // The region being painted (a widget's update region), in the image's pixels: the part of the
    // rectangle within it must be one rectangle, so that the part of the spot painted is painted in
    // one piece each time. A region of several rectangles (the rows a current row left and came to)
    // gives a spot to each rectangle that lies within one of its pieces.
    const QRegion painted = engine->systemClip();
    if (!painted.isEmpty()) {
        if (painted.rectCount() == 1) {
            pixels &= painted.boundingRect();
        } else {
            const QRegion cut = painted & pixels;
            if (cut.rectCount() != 1) return {};
            pixels = cut.boundingRect();
        }
    }
    if (pixels.isEmpty()) return {};
    return {image, pixels, pixels.translated(-whole.topLeft())};
}

std::optional<QRgb> TPaintedSpot::UniformPixel() const {
    const uchar* bits = image->constBits();
    const qsizetype stride = image->bytesPerLine();
    const auto* top = reinterpret_cast<const QRgb*>(bits + pixels.top() * stride) + pixels.left();
    const QRgb first = *top;
    const int width = pixels.width();
    // The top line pixel by pixel; every other line is then the same bytes as the top one, which the
    // library's block compare checks many pixels at a time.
    for (int x = 1; x < width; ++x) {
        if (top[x] != first) return std::nullopt;
    }
    const size_t lineBytes = static_cast<size_t>(width) * sizeof(QRgb);
    for (int y = 1; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const uchar*>(top) + y * stride;
        if (std::memcmp(line, top, lineBytes) != 0) return std::nullopt;
    }
    return first;
}

QRect TPaintedSpot::Differing(QRgb value) const {
    const uchar* bits = image->constBits();
    const qsizetype stride = image->bytesPerLine();
    int left = pixels.right() + 1;
    int right = pixels.left() - 1;
    int top = -1;
    int bottom = -1;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(bits + y * stride);
        int first = pixels.left();
        while (first <= pixels.right() && line[first] == value) ++first;
        if (first > pixels.right()) continue;
        int last = pixels.right();
        while (line[last] == value) --last;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0) top = y;
        bottom = y;
    }
    if (top < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void TPaintedSpot::Restore(QPainter& painter, const QPoint& topLeft, const QImage& picture, QPoint at) const {
    // Copied, not blended: the picture already holds what was under it. The raster engine paints
    // straight into the image's pixels, so its lines are copied there line by line, which costs a
    // fraction of the painter's image drawing. (An image being painted is not shared: a copy made
    // meanwhile is a deep one. Were it shared, writing would detach it from the pixels the painter
    // paints, so such an image is drawn through the painter.)
    if (!image->isDetached()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(topLeft + part.topLeft() + at, picture);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    const QPoint to = pixels.topLeft() + at;
    const size_t lineBytes = static_cast<size_t>(picture.width()) * sizeof(QRgb);
    uchar* bits = image->bits();
    const qsizetype stride = image->bytesPerLine();
    for (int y = 0; y < picture.height(); ++y) {
        std::memcpy(bits + (to.y() + y) * stride + to.x() * sizeof(QRgb), picture.constScanLine(y),
                    lineBytes);
    }
}

}  // namespace marketly
