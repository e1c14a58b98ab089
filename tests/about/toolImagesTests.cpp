// The drawn tool bar pictures and the application icon.
#include "platform/toolImages.h"

#include <QPixmap>
#include <gtest/gtest.h>

namespace {

// QImage equality also compares the pixel format, so pictures from different sources are brought
// to one format before they are compared.
QImage At(const QIcon& icon, int size) {
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Counts a pixel as soon as it is not fully transparent, so softened edge pixels count too.
int OpaquePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

TEST(ToolImage, SixDistinctPicturesInBothSizes) {
    for (int size : {16, 32}) {
        std::vector<QImage> images;
        for (int i = 0; i < 6; ++i) {
            const QIcon icon = ToolImage(i);
            ASSERT_FALSE(icon.isNull()) << i;
            const QImage image = At(icon, size);
            EXPECT_EQ(image.size(), QSize(size, size)) << i;
            // With integer division the lower bound is 25 of 256 pixels at size 16 and 102 of 1024
            // at size 32.
            EXPECT_GT(OpaquePixels(image), size * size / 10) << "picture " << i << " is nearly empty";
            EXPECT_LT(OpaquePixels(image), size * size) << "picture " << i << " has no transparent margin";
            images.push_back(image);
        }
        // Starting b after a compares each pair once, 15 pairs per size, and no picture with
        // itself.
        for (int a = 0; a < 6; ++a)
            for (int b = a + 1; b < 6; ++b)
                EXPECT_NE(images[a], images[b]) << a << " and " << b << " at " << size;
    }
}

// The response rules button's picture is drawn on the same canvas and tells itself apart from
// every picture of the list.
TEST(ToolImage, TheRulesPictureIsItsOwnInBothSizes) {
    const QIcon icon = platform::RulesImage();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32}) {
        const QImage image = At(icon, size);
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_GT(OpaquePixels(image), size * size / 10);
        EXPECT_LT(OpaquePixels(image), size * size);
        // The icon has to hold exactly what the renderer draws at that size, not a scaled copy of
        // another size.
        EXPECT_EQ(image, platform::RenderRulesImage(size).convertToFormat(QImage::Format_ARGB32_Premultiplied));
        for (int i = 0; i < 6; ++i)
            EXPECT_NE(image, At(ToolImage(i), size)) << i << " at " << size;
    }
    EXPECT_TRUE(platform::RenderRulesImage(0).isNull());
}

TEST(ToolImage, UnknownIndicesGiveNoPicture) {
    // The values -1 and 6 lie just outside the valid range of 0 to 5.
    for (int i : {-1, 6, 100})
        EXPECT_TRUE(ToolImage(i).isNull()) << i;
    EXPECT_TRUE(platform::RenderToolImage(6, 16).isNull());
    // A valid index with a size of zero gives a null image as well.
    EXPECT_TRUE(platform::RenderToolImage(0, 0).isNull());
}

TEST(AppIcon, DrawnAtEverySizeTheDesktopAsksFor) {
    const QIcon icon = AppIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 64, 256}) {
        const QImage image = At(icon, size);
        EXPECT_EQ(image.size(), QSize(size, size));
        // The icon must cover more than half its square, 128 of 256 pixels at size 16, a stricter
        // bound than the tool pictures have.
        EXPECT_GT(OpaquePixels(image), size * size / 2) << size;
    }
    // Nothing is converted on the left side, so the renderer itself must deliver premultiplied
    // ARGB for the two to be equal.
    EXPECT_EQ(platform::RenderAppIcon(64), At(icon, 64)) << "the icon and the PNG renderer agree";
    EXPECT_TRUE(platform::RenderAppIcon(-3).isNull());
}

} // namespace
