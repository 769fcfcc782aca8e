/*
 * Paints a scroll bar at rest by copying a kept picture of it, and leaves other states to
 * QScrollBar. paintEvent fills the style option, LookOf condenses it into a comparable key, and
 * looks_ is searched for that key; on a miss Draw renders the picture, or returns a null one,
 * which sends the paint back to QScrollBar. A look found or newly drawn ends up at the front of
 * looks_, from where it is copied.
 */
#include "app/widgets/grid_scroll_bar.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <utility>

namespace marketly {

namespace {

bool Opaque(const QImage& image) {
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (qAlpha(line[x]) != 255) return false;
        }
    }
    return true;
}

}  // namespace

bool TGridScrollBar::Resting() const {
    // QScrollBar marks a part active while it is pressed or under the mouse; away from the mouse and
    // with no button down, none is.
    return !underMouse() && !isSliderDown() && QApplication::mouseButtons() == Qt::NoButton;
}

TGridScrollBar::TLook TGridScrollBar::LookOf(const QStyleOptionSlider& option) const {
    // In a scroll area the bar sits in a container widget, so the area is the parent's parent.
    const QWidget* area = parentWidget() != nullptr ? parentWidget()->parentWidget() : nullptr;
    return {option.rect.size(),
            option.orientation,
            option.minimum,
            option.maximum,
            option.sliderPosition,
            option.sliderValue,
            option.singleStep,
            option.pageStep,
            option.upsideDown,
            static_cast<int>(option.state),
            option.direction,
            option.palette.cacheKey(),
            area != nullptr ? area->palette().cacheKey() : 0,
            style()};
}

QImage TGridScrollBar::Draw(const QStyleOptionSlider& option) const {
    const QSize size = option.rect.size();
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    const bool vertical = option.orientation == Qt::Vertical;
    const int bandLines = vertical ? kBandLines : size.height();
    for (int top = 0; top < size.height(); top += bandLines) {
        // The last band takes what is left: 150 lines give bands of 64, 64 and 22.
        QImage band(size.width(), std::min(bandLines, size.height() - top),
                    QImage::Format_ARGB32_Premultiplied);
        band.fill(Qt::transparent);
        {
            // The inner block ends the painter before the band's pixels are read.
            QPainter painter(&band);
            // The style draws the whole bar for each band; the shift brings line top to the band's
            // first line, and the image cuts off the rest.
            painter.translate(0, -top);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        }
        if (!Opaque(band)) return {};
        for (int y = 0; y < band.height(); ++y)
            std::copy_n(band.constScanLine(y), band.bytesPerLine(), picture.scanLine(top + y));
    }
    return picture;
}

void TGridScrollBar::paintEvent(QPaintEvent* event) {
    if (devicePixelRatio() != 1 || !Resting() ||
        style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
        QScrollBar::paintEvent(event);
        return;
    }
    // The option QScrollBar draws a resting bar with.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;

    const TLook look = LookOf(option);
    auto found =
        std::find_if(looks_.begin(), looks_.end(), [&](const auto& kept) { return kept.first == look; });
    if (found == looks_.end()) {
        QImage picture = Draw(option);
        if (picture.isNull()) {
            QScrollBar::paintEvent(event);
            return;
        }
        // Dropped before the insertion, so looks_ holds at most kKeptLooks pictures.
        if (looks_.size() >= kKeptLooks) looks_.pop_back();
        looks_.emplace(looks_.begin(), look, std::move(picture));
    } else if (found != looks_.begin()) {
        // Brings the look found to the front and keeps the order of the others: A B C D with C
        // found becomes C A B D.
        std::rotate(looks_.begin(), found, found + 1);
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), looks_.front().second);
}

}  // namespace marketly
