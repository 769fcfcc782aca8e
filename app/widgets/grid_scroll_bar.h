// The data grid's scroll bars: each looks exactly as QScrollBar draws it, and
// keeps the pictures of its last few looks. A list sorted one way and back
// again, or read anew, moves its bars between the same few looks, and each is
// then copied instead of drawn.
//
// A look is drawn into an image first, the length of a vertical bar in bands
// of a few dozen lines: Qt's raster engine hands a fill of many scan lines to
// worker threads, and a tall bar's few fills (the groove, its edges, the
// handle) cost more in waking threads and waiting for them than in drawing.
// Drawn in short bands, each fill stays on this thread.
//
// Pictures are used only for a bar at rest: nothing pressed, the mouse away, a
// style without transient bars, one device pixel per pixel, and every pixel
// of the picture opaque (so that nothing under the bar shows through). Any
// other bar is drawn by QScrollBar itself.
#pragma once

#include <QImage>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <vector>

namespace marketly {

class TGridScrollBar : public QScrollBar {
    Q_OBJECT
public:
    using QScrollBar::QScrollBar;

    // The lines of one band of a vertical bar: few enough that no fill of a band goes to other
    // threads.
    static constexpr int kBandLines = 64;
    // The looks kept: a list's two sort orders and a few positions besides.
    static constexpr size_t kKeptLooks = 4;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Everything the style draws a resting bar from.
    struct TLook {
        QSize size;
        Qt::Orientation orientation;
        int minimum;
        int maximum;
        int position;
        int value;
        int singleStep;
        int pageStep;
        bool upsideDown;
        int state;
        Qt::LayoutDirection direction;
        qint64 palette;
        // The palette of the area the bar scrolls, which a style may colour the bar after.
        qint64 areaPalette;
        const QStyle* style;
        bool operator==(const TLook&) const = default;
    };

    // Whether no part of the bar is pressed or under the mouse, as QScrollBar then draws it.
    bool Resting() const;
    TLook LookOf(const QStyleOptionSlider& option) const;
    // The bar drawn whole; a null image when a pixel of it is not opaque.
    QImage Draw(const QStyleOptionSlider& option) const;

    // Most recent first.
    std::vector<std::pair<TLook, QImage>> looks_;
};

}  // namespace marketly
