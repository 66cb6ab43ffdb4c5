// The 40-byte view of the later BMP headers, over the file's own stream.
#include "tools/formats/bmp_header_view.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavrin::tools {
namespace {

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kWindowsHeader = 40;
constexpr uint32_t kMaskBytes = 12;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;
// A code the module refuses, for the forms that are not read.
constexpr uint32_t kRefusedCode = 0xFFFF;
// The stream's Seek takes a 32-bit position, so a file offset past this cannot be reached.
constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

void Put32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// The code the module is shown: for a file that is not read, one that it refuses.
uint32_t ViewCode(const BmpFacts& f, const BmpVerdict& v) {
    // A refused file is shown with a code the module rejects, so the module's own set-up fails as
    // the verdict says.
    if (v.refusedAtSetUp) return kRefusedCode;
    const uint16_t code = f.code();
    // Codes above 2 have other meanings in OS/2 2.x; passed on as they are, a 3 would be taken for
    // bit fields.
    if (f.form == BmpForm::kOs2Later) return code <= 2 ? code : kRefusedCode;
    // The view carries three colour masks and no alpha, which is what plain bit fields describe.
    if (code == kAlphaBitFields) return kBitFields;
    return f.compression;
}

}  // namespace

// Reads the head, has it parsed and judged, and for the later forms builds a 40-byte header in
// memory. The view then has three stretches: that prefix, the palette and the pixel data, the last
// two still read from the file. Other files are passed straight through.
BmpHeaderView::BmpHeaderView(ConvStream* file, uint64_t fileSize) : file_(file) {
    uint8_t head[kBmpHeadBytes] = {};
    int32_t got = 0;
    // If the seek fails, nothing is read and the parser gets 0 bytes, so the file counts as no
    // BMP.
    if ((file_->Seek(0, 0, 0) & 0xFF) != 0) {
        // Reads may come in pieces.
        while (got < static_cast<int32_t>(sizeof head)) {
            const int32_t n = file_->Read(head + got, static_cast<int32_t>(sizeof head) - got);
            if (n <= 0) break;
            got += n;
        }
    }
    isBmp_ = ParseBmpHead(head, static_cast<std::size_t>(got), fileSize, &facts_);
    if (!isBmp_) return;
    verdict_ = DiagnoseBmp(facts_);
    translated_ = facts_.throughView();
    if (!translated_) return;

    const BmpFacts& f = facts_;
    // 54 bytes, or 66 with the three masks behind the header.
    prefixBytes_ = kFileHeader + kWindowsHeader + (f.hasMasks ? kMaskBytes : 0);
    // Both translated forms have 4-byte entries. The depth limits the count to 256, so this is at
    // most 1024.
    paletteBytes_ = f.paletteUsed * 4;
    const int64_t paletteEnd = static_cast<int64_t>(f.paletteStart) + paletteBytes_;
    pixelStart_ = f.dataOffset;
    // An RLE offset that points into the headers or palette, or past the end of the file, is
    // replaced by the palette's end. Uncompressed data keep the stored offset.
    if (f.rle() && (f.dataOffset < paletteEnd || f.dataOffset >= f.fileSize)) {
        pixelStart_ = paletteEnd;
    }
    uint8_t* p = prefix_;
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, f.fileSizeField);
    // The view's own offset, not the file's. With a 124-byte header, 256 colours and no masks, the
    // palette moves from 138 to 54 and the pixels start at 1078; a gap between palette and pixels
    // in the file does not appear in the view.
    Put32(p + 10, prefixBytes_ + paletteBytes_);
    uint8_t* info = p + kFileHeader;
    Put32(info + 0, kWindowsHeader);
    Put32(info + 4, static_cast<uint32_t>(f.storedWidth));
    Put32(info + 8, static_cast<uint32_t>(f.storedHeight));
    Put16(info + 12, f.planes);
    Put16(info + 14, f.bits);
    Put32(info + 16, ViewCode(f, verdict_));
    Put32(info + 20, f.imageSize);
    Put32(info + 24, static_cast<uint32_t>(f.xPixelsPerMetre));
    Put32(info + 28, static_cast<uint32_t>(f.yPixelsPerMetre));
    Put32(info + 32, f.coloursUsed);
    // The facts keep no count of important colours, so the count of used ones stands in both
    // fields.
    Put32(info + 36, f.coloursUsed);
    if (f.hasMasks) {
        for (int i = 0; i < 3; ++i)
            Put32(info + kWindowsHeader + 4 * i, f.masks[i]);
    }
    position_ = 0;
}

// Valid from the end of the prefix onwards, as the prefix has no place in the file. In the example
// above, 54 maps to 138, and 1078 to the start of the pixel data.
int64_t BmpHeaderView::FilePosition(int64_t position) const {
    const int64_t palette = prefixBytes_;
    const int64_t pixels = palette + paletteBytes_;
    if (position < pixels) return facts_.paletteStart + (position - palette);
    return pixelStart_ + (position - pixels);
}

// One call can cross all three stretches. It returns the bytes delivered, which may be fewer than
// asked for, and moves the position by just that many.
int32_t BmpHeaderView::Read(void* buffer, int32_t count) {
    if (!translated_) return file_->Read(buffer, count);
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int32_t want = count - done;
        if (position_ < prefixBytes_) {
            const int32_t n =
                std::min<int32_t>(want, static_cast<int32_t>(prefixBytes_ - position_));
            std::memcpy(out + done, prefix_ + position_, static_cast<std::size_t>(n));
            done += n;
            position_ += n;
            continue;
        }
        // The palette and the pixel data are each one stretch of the file.
        const int64_t pixels = static_cast<int64_t>(prefixBytes_) + paletteBytes_;
        int32_t n = want;
        // Stops at the palette's end, because the next byte of the view may lie elsewhere in the
        // file.
        if (position_ < pixels) n = static_cast<int32_t>(std::min<int64_t>(n, pixels - position_));
        const int64_t at = FilePosition(position_);
        if (at > kMaxPosition) break;
        // Reads in sequence need no seek. The known position is cleared first, so that a failed
        // seek makes the next read seek again.
        if (at != filePosition_) {
            filePosition_ = -1;
            if ((file_->Seek(static_cast<int32_t>(at), 0, 0) & 0xFF) == 0) break;
        }
        filePosition_ = -1;  // unknown should the read throw
        const int32_t got = file_->Read(out + done, n);
        if (got <= 0) {
            filePosition_ = at;
            break;
        }
        filePosition_ = at + got;
        done += got;
        position_ += got;
        // A short read ends the call; the caller can go on from the new position.
        if (got < n) break;
    }
    return done;
}

int32_t BmpHeaderView::Write(const void* buffer, int32_t count) {
    // A read pass never writes; a view is not to be written through.
    if (!translated_) return file_->Write(buffer, count);
    return 0;
}

// Positions are the view's. A failed seek leaves the view where it was.
uint8_t BmpHeaderView::Seek(int32_t position, int32_t arg2, int32_t arg3) {
    if (!translated_) return file_->Seek(position, arg2, arg3);
    if (position < 0) return 0;
    // The prefix is in memory, so the file is not moved; Read seeks when it gets past the prefix.
    if (position < static_cast<int32_t>(prefixBytes_)) {
        position_ = position;
        return 1;
    }
    const int64_t at = FilePosition(position);
    if (at > kMaxPosition || at < 0) return 0;
    filePosition_ = -1;
    if ((file_->Seek(static_cast<int32_t>(at), arg2, arg3) & 0xFF) == 0) return 0;
    filePosition_ = at;
    position_ = position;
    return 1;
}

}  // namespace tavrin::tools
