/*
 * Turns image bytes into a screenshot record or a reason for refusal. Both entry points check the
 * input's byte count and then share shrunkJPEG, which finds the declared size, refuses too many
 * pixels and only then lets the codec decode. The size comes from a small PNG and JPEG header
 * parser, with the codec's own reading as the fallback. No state is kept: the codec is passed in,
 * and an accepted image gets a fresh random id.
 */
#include "app/homecards/screenshot_intake.h"

#include <algorithm>
#include <cmath>

#include "app/runtime/random_id.h"

namespace orvel::homecards {

// 5120 x 2880 has a factor of 0.5 and becomes 2560 x 1440; 10000 x 1 would round to a height of 0,
// which is raised to 1. Holding the longest side as a double keeps the division from truncating to
// 0.
PixelSize ScreenshotIntake::targetSize(PixelSize source) {
    const double longest = std::max(source.width, source.height);
    const double s = std::min(1.0, kLongestSide / longest);
    const auto scaled = [s](int v) { return std::max(1, static_cast<int>(std::round(v * s))); };
    return {scaled(source.width), scaled(source.height)};
}

std::optional<PixelSize> ScreenshotIntake::headerSize(const Bytes& b) {
    const auto be16 = [&](std::size_t at) { return (b[at] << 8) | b[at + 1]; };
    const auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
               static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
    };
    static const std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (b.size() >= 24 && std::equal(png, png + 16, b.begin())) {
        const std::uint32_t w = be32(16), h = be32(20);
        // Sizes beyond int are capped, not reported as unreadable, so shrunkJPEG refuses them by
        // pixel count instead of asking the codec.
        if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return PixelSize{0x7FFFFFFF, 0x7FFFFFFF};
        return PixelSize{static_cast<int>(w), static_cast<int>(h)};
    }
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        // Walk the markers to the first start-of-frame, which holds the height and width.
        std::size_t at = 2;
        while (at + 4 <= b.size()) {
            if (b[at] != 0xFF) return std::nullopt;
            const std::uint8_t marker = b[at + 1];
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            // These markers stand alone, with no length field to skip by.
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2;
                continue;
            }
            const int length = be16(at + 2);
            // C4, C8 and CC lie in the range but are not frame headers.
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                // Height sits at offset 5 and width at 7, two bytes each, so the data must reach
                // offset 8.
                if (at + 9 > b.size()) return std::nullopt;
                return PixelSize{be16(at + 7), be16(at + 5)};
            }
            if (length < 2) return std::nullopt;
            // The length counts its own two bytes but not the marker: a segment at 2 with length
            // 16 leads to 20.
            at += 2 + static_cast<std::size_t>(length);
        }
    }
    return std::nullopt;
}

std::optional<Bytes> ScreenshotIntake::shrunkJPEG(const ImageCodec& codec, const Bytes& bytes) {
    // Our own header reading first, so the pixel limit does not rest on the decoder's.
    auto size = headerSize(bytes);
    if (!size) size = codec.declaredSize(bytes);
    if (!size || size->width < 1 || size->height < 1) return std::nullopt;
    // Widening before the multiplication avoids int overflow; 10000 x 5000 just passes, 10000 x
    // 5001 does not.
    if (static_cast<std::int64_t>(size->width) * size->height > kMaxPixels) return std::nullopt;
    return codec.jpegOnWhite(bytes, targetSize(*size));
}

std::variant<BugScreenshot, BugScreenshot::Problem> ScreenshotIntake::fromFile(const ImageCodec& codec,
                                                                               const Bytes& bytes, std::string name) {
    static const std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    static const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
    const bool isPNG = bytes.size() >= 8 && std::equal(png, png + 8, bytes.begin());
    const bool isJPEG = bytes.size() >= 3 && std::equal(jpeg, jpeg + 3, bytes.begin());
    // Kind is tested before size, so a huge file of another kind is reported as notPNGOrJPEG.
    if (!isPNG && !isJPEG) return BugScreenshot::Problem::notPNGOrJPEG;
    if (bytes.size() > kMaxFileBytes) return BugScreenshot::Problem::tooLarge;
    auto shrunk = shrunkJPEG(codec, bytes);
    if (!shrunk) return BugScreenshot::Problem::notPNGOrJPEG;
    return BugScreenshot{runtime::Uuid::random().string(), std::move(name), std::move(*shrunk)};
}

// There is no signature test here: the codec decides which kinds pass. Input over the paste limit
// comes back as notPNGOrJPEG, while tooLarge refers to the shrunken JPEG.
std::variant<BugScreenshot, BugScreenshot::Problem> ScreenshotIntake::fromPasted(const ImageCodec& codec,
                                                                                 const Bytes& bytes, std::string name) {
    if (bytes.size() > kMaxPastedBytes) return BugScreenshot::Problem::notPNGOrJPEG;
    auto shrunk = shrunkJPEG(codec, bytes);
    if (!shrunk) return BugScreenshot::Problem::notPNGOrJPEG;
    if (shrunk->size() > kMaxFileBytes) return BugScreenshot::Problem::tooLarge;
    return BugScreenshot{runtime::Uuid::random().string(), std::move(name), std::move(*shrunk)};
}

}  // namespace orvel::homecards
