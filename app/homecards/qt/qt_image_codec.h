// The image codec over Qt's image reader: files only as PNG or JPEG, pasted or dropped data also as
// TIFF or BMP. The declared size is read from the header; decoding goes straight to the target size.
#pragma once

#include "app/homecards/screenshot_intake.h"

namespace orvel::homecards {

class QtImageCodec final : public ImageCodec {
public:
    enum class Source { file, pasted };
    explicit QtImageCodec(Source source = Source::file) : source_(source) {}
    std::optional<PixelSize> declaredSize(const Bytes& bytes) const override;
    std::optional<Bytes> jpegOnWhite(const Bytes& bytes, PixelSize target) const override;

private:
    Source source_;
};

}  // namespace orvel::homecards
