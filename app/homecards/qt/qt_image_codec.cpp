/*
 * Reads image bytes through Qt in two separate passes: one asks the header for a size, the other
 * decodes and re-encodes as JPEG. Both detect the format from the data and refuse it unless the
 * source given at construction admits it. The caller is expected to check the size between the
 * passes, since the second one allocates bitmaps.
 */
#include "app/homecards/qt/qt_image_codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace orvel::homecards {

namespace {
// Data that no Qt handler recognises gives an empty format, which matches nothing here and is
// refused.
bool allowed(const QByteArray& format, QtImageCodec::Source source) {
    if (format == "png" || format == "jpeg" || format == "jpg") return true;
    return source == QtImageCodec::Source::pasted && (format == "tiff" || format == "tif" || format == "bmp");
}
}  // namespace

std::optional<PixelSize> QtImageCodec::declaredSize(const Bytes& bytes) const {
    // fromRawData shares the caller's memory without a copy, so bytes must outlive the buffer and
    // the reader.
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!allowed(reader.format(), source_)) return std::nullopt;
    reader.setAllocationLimit(0);  // only the header is read here; the caller applies its own limit
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    return PixelSize{size.width(), size.height()};
}

std::optional<Bytes> QtImageCodec::jpegOnWhite(const Bytes& bytes, PixelSize target) const {
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!allowed(reader.format(), source_)) return std::nullopt;
    // The limit is a static setting of QImageReader, so the 0 left by declaredSize would otherwise
    // still apply here.
    reader.setAllocationLimit(256);  // megabytes; the pixel limit was checked before
    const QSize declared = reader.size();
    const QSize wanted(target.width, target.height);
    // Readers that scale while decoding skip the full-size bitmap; the rest are scaled after.
    if (declared.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(wanted);
    QImage decoded = reader.read();
    if (decoded.isNull() || decoded.width() < 1 || decoded.height() < 1) return std::nullopt;
    // RGB32 has no alpha and JPEG cannot store any, so transparency is resolved by painting over
    // white.
    QImage canvas(wanted, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        // The painter must end before the canvas is encoded, hence the inner block.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), wanted), decoded);
    }
    QByteArray out;
    QBuffer outBuffer(&out);
    outBuffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&outBuffer, "jpeg");
    writer.setQuality(80);
    if (!writer.write(canvas)) return std::nullopt;
    return Bytes(out.begin(), out.end());
}

}  // namespace orvel::homecards
