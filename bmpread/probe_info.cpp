// The probe and information exports: is this a BMP file, and what does it hold.
#include <cstdint>

#include "bmpformat/bmp_layout.h"
#include "bmpread/header_read.h"
#include "host/exports.h"
#include "platform/platform.h"
#include "platform/stream_call.h"
#include "resources/resource_ids.h"

namespace tavrin {
namespace {

// A 1-bit file gets 0 here, while the read set-up gives 2 for every depth up to 8; 4 and 8 bits
// give 2, 24 bits give 3.
uint16_t InfoColorType(uint16_t bitCount) {
    if (bitCount == 1) return 0;
    return bitCount <= 8 ? 2 : 3;
}

int32_t GetImageInfo(ConvStream* stream, ConvImageInfo* info) {
    BmpHeaders headers;
    int32_t status = ReadBmpHeaders(stream, &headers);
    if (status != CONV_OK) return status;
    // Every failure lies above: from here on the record is written.
    const bool windows = headers.infoSize == bmp::kInfoHeaderSize;
    info->width = static_cast<uint32_t>(headers.width);
    // A negative Windows height stands for top-down rows; the picture has its absolute value.
    info->height = headers.height < 0 ? 0u - static_cast<uint32_t>(headers.height)
                                      : static_cast<uint32_t>(headers.height);
    // The depth as stored: a 16- or 32-bit file is reported as such here, although the read set-up
    // announces 24 bits for its converted rows.
    info->bitCount = headers.bitCount;
    if (windows) {
        // One zero axis is enough to drop both: the unit becomes 0 and the two resolution fields
        // keep what the caller had in them.
        if (headers.xPelsPerMeter != 0 && headers.yPelsPerMeter != 0) {
            info->resolutionUnit = 3;
            // 2835 pixels per metre become 28, the fraction being cut off.
            info->xResolution = PelsPerMeterToCentimetre(headers.xPelsPerMeter);
            info->yResolution = PelsPerMeterToCentimetre(headers.yPelsPerMeter);
        } else {
            info->resolutionUnit = 0;
        }
        // All 32 bits of the code are compared, and the bit depth plays no part. For any other
        // code compressionName is left as the caller passed it.
        if (headers.compression == bmp::kCompressionRle4) {
            platform::LoadString(res::kRle4Name, info->compressionName,
                                 sizeof info->compressionName);
        } else if (headers.compression == bmp::kCompressionRle8) {
            platform::LoadString(res::kRle8Name, info->compressionName,
                                 sizeof info->compressionName);
        }
        platform::LoadString(res::kWindowsBitmap, info->formatName, sizeof info->formatName);
    } else {
        info->resolutionUnit = 0;
        platform::LoadString(res::kOs2Bitmap, info->formatName, sizeof info->formatName);
    }
    info->colorType = InfoColorType(info->bitCount);
    return CONV_OK;
}

}  // namespace
}  // namespace tavrin

CONV_EXPORT int32_t CONV_API RDCheckFile(ConvStream* stream, int32_t /*unused*/) {
    try {
        uint8_t signature[2] = {};
        tavrin::platform::StreamSeek(stream, 0);
        tavrin::platform::StreamRead(stream, signature, 2);  // bytes that do not arrive stay 0
        // An empty or one-byte file leaves a zero in the signature, so it compares unequal and the
        // answer is 0.
        return tavrin::bmp::LoadU16(signature) == tavrin::bmp::kSignature ? 1 : 0;
    } catch (IOStreamException&) {
        // A stream that throws is answered like a file of another format, as this export has no
        // separate error value.
        return 0;
    } catch (const tavrin::platform::HostStreamFault&) {
        return 0;
    }
}

CONV_EXPORT int32_t CONV_API RDGetImageInfo(ConvStream* stream, int32_t /*unused1*/,
                                            int32_t /*unused2*/, ConvImageInfo* info) {
    // ReadBmpHeaders lets the stream's exceptions through, so they are turned into a status here,
    // before they reach the host. All stream access comes before the first write to the record, so
    // a throwing stream leaves info unchanged.
    try {
        return tavrin::GetImageInfo(stream, info);
    } catch (IOStreamException&) {
        return CONV_ERR_READ;
    } catch (const tavrin::platform::HostStreamFault&) {
        return CONV_ERR_READ;
    }
}
