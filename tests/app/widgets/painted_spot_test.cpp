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

// A picture put back lands on the spot's very pixels, in each format a spot is found in and
// whatever the painter's offset, and nowhere else; of a rectangle cut by the image's edge, the spot
// is the part inside the image, and the picture of that part lands there alone.
TEST(PaintedSpotTest, RestorePutsThePictureOnTheSpotAlone) {
    constexpr QRgb kGround = 0xff336699;
    struct TCase {
        const char* name;
        QImage::Format format;
        QRect rect;     // in the painter's coordinates
        QPoint offset;  // the painter's translation
    };
    const TCase cases[] = {
        {"premultiplied", QImage::Format_ARGB32_Premultiplied, {10, 5, 40, 7}, {0, 0}},
        {"premultiplied, translated", QImage::Format_ARGB32_Premultiplied, {10, 5, 40, 7}, {7, 3}},
        {"RGB32, translated", QImage::Format_RGB32, {10, 5, 40, 7}, {7, 3}},
        {"ARGB32, translated", QImage::Format_ARGB32, {10, 5, 40, 7}, {-4, 6}},
        {"cut at the right and the bottom", QImage::Format_ARGB32_Premultiplied, {50, 15, 40, 7}, {0, 0}},
        {"cut at the left and the top", QImage::Format_RGB32, {10, 5, 40, 7}, {-14, -8}},
        {"cut at every side", QImage::Format_ARGB32, {-5, -2, 90, 30}, {0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(72, 20, c.format);
        image.fill(kGround);
        const QRect whole = c.rect.translated(c.offset);
        const QRect pixels = whole & image.rect();
        // The picture of the part: another value in each pixel, so that a shifted line or column shows.
        QImage picture(pixels.size(), c.format);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 5, y * 30, 200));
        }
        {
            QPainter painter(&image);
            painter.translate(c.offset);
            const TPaintedSpot spot = TPaintedSpot::Of(painter, c.rect);
            ASSERT_TRUE(spot);
            EXPECT_EQ(spot.pixels, pixels);
            EXPECT_EQ(spot.part, pixels.translated(-whole.topLeft()));
            spot.Restore(painter, c.rect.topLeft(), picture);
        }
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb expected =
                    pixels.contains(x, y) ? picture.pixel(x - pixels.left(), y - pixels.top()) : kGround;
                ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

// A rectangle of which nothing is painted, wholly outside the image, has no spot.
TEST(PaintedSpotTest, NoSpotOutsideTheImage) {
    QImage image(72, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (const QRect& rect : {QRect(72, 0, 10, 5), QRect(-10, 3, 10, 5), QRect(5, 20, 10, 5)}) {
        EXPECT_FALSE(TPaintedSpot::Of(painter, rect)) << rect.x() << "," << rect.y();
    }
}

}  // namespace
}  // namespace marketly::test
