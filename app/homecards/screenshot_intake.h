// Taking images into a bug report: accepted kinds and byte limits, and the shrink of every image to
// a JPEG of at most 2560 pixels on its longest side, drawn onto white. Byte limits are not pixel
// limits (a small file can declare a huge bitmap), so the declared size is read first and more than
// 50 megapixels is refused before anything is decoded. Decoding goes through an injected codec.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/homecards/feedback_records.h"

namespace orvel::homecards {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

class ImageCodec {
public:
    virtual ~ImageCodec() = default;
    // The size the image declares, read from its header without decoding; none when unreadable.
    virtual std::optional<PixelSize> declaredSize(const Bytes& bytes) const = 0;
    // Decodes straight to `target` (smooth scaling), fills transparent areas with white, and
    // encodes a JPEG of quality 80; none when decoding or encoding fails.
    virtual std::optional<Bytes> jpegOnWhite(const Bytes& bytes, PixelSize target) const = 0;
};

struct ScreenshotIntake {
    static constexpr std::size_t kMaxFileBytes = 10'000'000;
    static constexpr std::size_t kMaxPastedBytes = 40'000'000;
    static constexpr int kLongestSide = 2560;
    static constexpr std::int64_t kMaxPixels = 50'000'000;

    // The size a PNG or JPEG header declares, read without decoding; none for other kinds.
    static std::optional<PixelSize> headerSize(const Bytes& bytes);
    // The shrunk size: never enlarged, halves rounded away from zero, at least 1 x 1.
    static PixelSize targetSize(PixelSize source);
    static std::optional<Bytes> shrunkJPEG(const ImageCodec& codec, const Bytes& bytes);
    static std::variant<BugScreenshot, BugScreenshot::Problem> fromFile(const ImageCodec& codec, const Bytes& bytes,
                                                                        std::string name);
    static std::variant<BugScreenshot, BugScreenshot::Problem> fromPasted(const ImageCodec& codec, const Bytes& bytes,
                                                                          std::string name);
};

}  // namespace orvel::homecards
