#include "app/widgets/painted_spot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace marketly::test {
namespace {

// A spot of 40 by 7 pixels inside an image of one value, with at most one pixel of another value:
// the spot's pixels are uniform exactly when that pixel lies outside it, wherever it lies inside.
TEST(PaintedSpotTest, UniformPixelSeesAnyDifferingPixelOfTheSpot) {
    constexpr QRgb kGround = 0xff336699;
    const QRect rect(10, 5, 40, 7);
    struct TCase {
        const char* where;
        QPoint pixel;  // (-1, -1): none
        bool uniform;
    };
    const TCase cases[] = {
        {"none", {-1, -1}, true},
        {"top left", {10, 5}, false},
        {"end of the top line", {49, 5}, false},
        {"start of a middle line", {10, 8}, false},
        {"middle", {30, 9}, false},
        {"bottom right", {49, 11}, false},
        {"left of the spot", {9, 8}, true},
        {"right of the spot", {50, 8}, true},
        {"above the spot", {20, 4}, true},
        {"below the spot", {20, 12}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.where);
        QImage image(64, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(kGround);
        if (c.pixel.x() >= 0) image.setPixel(c.pixel, kGround ^ 0x00010000);
        QPainter painter(&image);
        const TPaintedSpot spot = TPaintedSpot::Of(painter, rect);
        ASSERT_TRUE(spot);
        const std::optional<QRgb> pixel = spot.UniformPixel();
        EXPECT_EQ(pixel.has_value(), c.uniform);
        if (pixel) {
            EXPECT_EQ(*pixel, kGround);
        }
    }
}

}  // namespace
}  // namespace marketly::test
