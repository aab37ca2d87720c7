// Image intake through Qt's reader: kinds, byte limits, the shrink onto white, and a small file that
// declares a huge bitmap refused before anything is decoded.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QApplication>
#include <QImage>
#include <chrono>
#include <zlib.h>

#include "app/homecards/qt/qt_image_codec.h"

namespace orvel::homecards {
namespace {

Bytes encode(const QImage& image, const char* format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(out.begin(), out.end());
}

QImage decode(const Bytes& jpeg) {
    return QImage::fromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<int>(jpeg.size()), "JPEG");
}

// A PNG whose header declares width x height, with a tiny (invalid) body: the refusal must come
// from the header alone.
Bytes declaringPNG(std::uint32_t width, std::uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes chunk = {'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<std::uint8_t>(v >> s));
    for (std::uint8_t b : {8, 6, 0, 0, 0}) chunk.push_back(b);
    for (std::uint8_t b : {0, 0, 0, 13}) png.push_back(b);
    png.insert(png.end(), chunk.begin(), chunk.end());
    const uLong crc = crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
    const std::uint8_t tail[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    png.insert(png.end(), std::begin(tail), std::end(tail));
    return png;
}

struct Intake : ::testing::Test {
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "intake";
        static char* argv[] = {name, nullptr};
        // A QApplication, not a QGuiApplication: the views' tests in this program need widgets, and
        // whichever suite runs first makes the one application object of the process.
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }
    QtImageCodec files{QtImageCodec::Source::file};
    QtImageCodec pasted{QtImageCodec::Source::pasted};
};

TEST_F(Intake, ShrinksToTheLongestSideAndNeverEnlarges) {
    const std::pair<QSize, QSize> cases[] = {
        {{5000, 2500}, {2560, 1280}},
        {{100, 80}, {100, 80}},
        {{3000, 1}, {2560, 1}},
    };
    for (const auto& [from, to] : cases) {
        QImage image(from, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        const auto shot = ScreenshotIntake::fromFile(files, encode(image, "PNG"), "shot.png");
        ASSERT_TRUE(std::holds_alternative<BugScreenshot>(shot));
        EXPECT_EQ(decode(std::get<BugScreenshot>(shot).jpeg).size(), to);
    }
}

TEST_F(Intake, TransparentAreasComeOutWhite) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const auto shot = ScreenshotIntake::fromFile(files, encode(image, "PNG"), "clear.png");
    ASSERT_TRUE(std::holds_alternative<BugScreenshot>(shot));
    const QColor corner = decode(std::get<BugScreenshot>(shot).jpeg).pixelColor(20, 20);
    EXPECT_GT(corner.red(), 250);
    EXPECT_GT(corner.green(), 250);
    EXPECT_GT(corner.blue(), 250);
}

TEST_F(Intake, RefusesWrongKindsAndOversizedFiles) {
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    using P = BugScreenshot::Problem;
    const auto problem = [](const auto& result) { return std::get<P>(result); };
    EXPECT_EQ(problem(ScreenshotIntake::fromFile(files, encode(image, "BMP"), "a.png")), P::notPNGOrJPEG);
    EXPECT_EQ(problem(ScreenshotIntake::fromFile(files, Bytes{'G', 'I', 'F', '8', '9', 'a'}, "a.png")),
              P::notPNGOrJPEG);
    EXPECT_EQ(problem(ScreenshotIntake::fromFile(files, Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x01}, "a.jpg")),
              P::notPNGOrJPEG);

    Bytes big = encode(image, "PNG");
    big.resize(10'000'001, 0);  // trailing bytes after IEND are ignored by decoders
    EXPECT_EQ(problem(ScreenshotIntake::fromFile(files, big, "big.png")), P::tooLarge);
    big.resize(10'000'000);
    EXPECT_TRUE(std::holds_alternative<BugScreenshot>(ScreenshotIntake::fromFile(files, big, "ok.png")));

    // Pasted data may be TIFF or BMP; past 40 MB it is refused as the wrong kind.
    EXPECT_TRUE(std::holds_alternative<BugScreenshot>(ScreenshotIntake::fromPasted(pasted, encode(image, "BMP"), "p")));
    EXPECT_EQ(problem(ScreenshotIntake::fromPasted(pasted, Bytes(40'000'001, 0), "p")), P::notPNGOrJPEG);
}

TEST_F(Intake, HugeDeclaredBitmapIsRefusedWithoutDecoding) {
    const Bytes bomb = declaringPNG(40000, 40000);
    EXPECT_LT(bomb.size(), 100u);
    const auto start = std::chrono::steady_clock::now();
    const auto result = ScreenshotIntake::fromFile(files, bomb, "bomb.png");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(std::get<BugScreenshot::Problem>(result), BugScreenshot::Problem::notPNGOrJPEG);
    EXPECT_EQ(ScreenshotIntake::headerSize(bomb), (PixelSize{40000, 40000}));
    EXPECT_LT(took, std::chrono::milliseconds(100));
}

TEST_F(Intake, HeaderSizeOfRealFiles) {
    QImage image(321, 123, QImage::Format_RGB32);
    image.fill(Qt::gray);
    EXPECT_EQ(ScreenshotIntake::headerSize(encode(image, "PNG")), (PixelSize{321, 123}));
    EXPECT_EQ(ScreenshotIntake::headerSize(encode(image, "JPEG")), (PixelSize{321, 123}));
    EXPECT_EQ(ScreenshotIntake::headerSize(encode(image, "BMP")), std::nullopt);
}

}  // namespace
}  // namespace orvel::homecards
