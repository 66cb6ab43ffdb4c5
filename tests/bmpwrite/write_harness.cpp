// Pictures, option lists and whole passes for the write tests.
#include "tests/bmpwrite/write_harness.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "bmpformat/bmp_layout.h"
#include "options/option_list.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "tests/support/host_raise.h"
#include "tests/support/module_fixture.h"

namespace tavrin::test {
namespace {

std::string ModuleString(unsigned id) {
    TheModule();  // on Windows the strings come from the loaded DLL
    char buffer[128];
    platform::LoadString(id, buffer, sizeof buffer);
    return buffer;
}

// Stores one pixel in the packed form of a BMP row. At 24 bits the low byte of the value goes
// first. Otherwise pixels fill a byte from its high bits: at 4 bits, x = 3 gives bit 12, so byte
// 1, shift 0 and mask 0x0F.
void SetPixel(uint8_t* row, uint16_t bitCount, uint32_t x, uint32_t value) {
    if (bitCount == 24) {
        row[3 * x] = static_cast<uint8_t>(value);
        row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(value >> 16);
        return;
    }
    uint32_t bit = x * bitCount;
    // Does not go below zero for 1, 4 and 8 bits, because such a pixel lies within one byte.
    uint32_t shift = 8 - bitCount - bit % 8;
    uint8_t mask = static_cast<uint8_t>(((1u << bitCount) - 1) << shift);
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

// The rows start as zeros and SetPixel changes pixel bits alone, so the padding stays zero, which
// the round trip compares too. A 4-bit row of 100 pixels needs 50 bytes and is padded to 52.
TestPicture EmptyPicture(uint32_t width, uint32_t height, uint16_t bitCount) {
    TestPicture picture;
    picture.width = width;
    picture.height = height;
    picture.bitCount = bitCount;
    picture.rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(width, bitCount));
    picture.rows.assign(static_cast<std::size_t>(picture.rowBytes) * height, 0);
    return picture;
}

}  // namespace

// Draws each row as stretches of 1 to 24 pixels, each either one value or noise, the last one cut
// at the row's end. The generator's sequence is fixed by the C++ standard, so the same arguments
// give the same picture. Adding or reordering a draw changes everything drawn after it.
TestPicture RandomPicture(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t seed) {
    TestPicture picture = EmptyPicture(width, height, bitCount);
    std::mt19937 random(seed);
    uint32_t valueMask = bitCount == 24 ? 0xFFFFFFu : (1u << bitCount) - 1;
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t x = 0;
        while (x < width) {
            uint32_t length = 1 + random() % 24;
            bool run = random() % 2 == 0;
            uint32_t value = random() & valueMask;
            for (uint32_t i = 0; i < length && x < width; ++i, ++x) {
                SetPixel(picture.Row(y), bitCount, x, run ? value : random() & valueMask);
            }
        }
    }
    for (uint8_t& entry : picture.palette)
        entry = static_cast<uint8_t>(random());
    // With unit 3 the header stores a hundred times these values (38 becomes 3800), so whole
    // numbers come back unchanged from a read.
    picture.resolutionUnit = 3;
    picture.xResolution = 28 + random() % 100;
    picture.yResolution = 28 + random() % 100;
    return picture;
}

// The height is the number of rows given. A row shorter than the width leaves its remaining pixels
// at 0, and values beyond the width are ignored.
TestPicture PictureFromPixels(uint32_t width, uint16_t bitCount,
                              const std::vector<std::vector<uint8_t>>& pixels) {
    TestPicture picture = EmptyPicture(width, static_cast<uint32_t>(pixels.size()), bitCount);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < width && x < pixels[y].size(); ++x) {
            SetPixel(picture.Row(y), bitCount, x, pixels[y][x]);
        }
    }
    for (uint32_t i = 0; i < 256; ++i) {
        picture.palette[i] = picture.palette[256 + i] = picture.palette[512 + i] =
            static_cast<uint8_t>(i);
    }
    return picture;
}

std::string FormatKey() {
    return ModuleString(res::kFormatKey);
}
std::string SettingsSection() {
    return ModuleString(res::kFilterName);
}

HostOptionList::HostOptionList(const char* form) {
    if (form != nullptr) Set(FormatKey(), form);
}

HostOptionList::~HostOptionList() {
    // The list may have been made by the module through ref(), or not at all; a null pointer means
    // there is no block to free.
    if (list_ == nullptr) return;
    platform::GlobalBlock block = platform::GlobalBlockOf(list_);
    platform::GlobalUnlockBlock(block);
    platform::GlobalFreeBlock(block);
}

void HostOptionList::Set(const std::string& key, const std::string& value) {
    // The address of the pointer is passed because the operation may make the list or move it as
    // it grows.
    OptSetString(&list_, key.c_str(), value.c_str());
}

std::string HostOptionList::Form() const {
    const char* value = OptFindValue(list_, FormatKey().c_str());
    return value == nullptr ? "<none>" : value;
}

// Walks strings laid end to end, each closed by a zero byte, until an empty one ends the list: A 0
// B 0 0 gives "A|B". A list not yet made reads "<no list>", which differs from the empty text of a
// list without entries.
std::string HostOptionList::Entries() const {
    std::string out;
    if (list_ == nullptr) return "<no list>";
    for (const char* entry = list_; *entry != '\0'; entry += std::strlen(entry) + 1) {
        if (!out.empty()) out += "|";
        out += entry;
    }
    return out;
}

// The record points into the picture's palette, so the picture must outlive it. Fields not set
// here are zero, among them filterState and hostAccessMode. The rows are not part of the record;
// they go with each band.
ConvImageDesc WriteDesc(const TestPicture& picture, ConvStream* stream, const char* profilePath) {
    ConvImageDesc desc{};
    desc.profilePath = profilePath;
    desc.stream = stream;
    desc.width = picture.width;
    desc.height = picture.height;
    desc.bitCount = picture.bitCount;
    desc.palette = const_cast<uint8_t*>(picture.palette.data());
    desc.resolutionUnit = picture.resolutionUnit;
    desc.xResolution = picture.xResolution;
    desc.yResolution = picture.yResolution;
    return desc;
}

PassResult WritePicture(const TestPicture& picture, ConvStream& stream,
                        const PassOptions& options) {
    const PassFamily& wr = PassExports();
    ConvImageDesc desc = WriteDesc(picture, &stream, options.profilePath);
    HostOptionList list(options.form);
    PassResult result;
    const void* chain = ExceptionChainHead();
    result.status = wr.setup(&desc, list.ref(), 0);
    // A refused set-up has left no state behind, so the pass returns without the clean-up.
    if (result.status != CONV_OK) {
        result.failedStep = 1;
        return result;
    }
    result.accessMode = desc.accessMode;
    result.bandHeight = desc.bandHeight;
    // Called with the status of each later export. It compares the exception chain with the one
    // seen before set-up, keeps just the first failure, and tells the caller whether this step
    // failed.
    auto fail = [&](int32_t status, int step) {
        result.chainIntact = result.chainIntact && ExceptionChainHead() == chain;
        if (status != CONV_OK && result.failedStep == 0) {
            result.status = status;
            result.failedStep = step;
        }
        return status != CONV_OK;
    };

    if (!fail(wr.header(&desc), 2)) {
        uint32_t perBand = options.bandRows != 0 ? options.bandRows : desc.bandHeight;
        bool topDown = desc.accessMode == 3 && options.anyOrder;
        desc.hostAccessMode = topDown ? 3 : 2;
        Bytes band;
        uint32_t done = 0;
        // For 23 rows in bands of 5, the rows per band are 5, 5, 5, 5 and 3. Top-down, first is 4,
        // 9, 14, 19, 22; bottom-up it is 22, 17, 12, 7, 2.
        while (done < picture.height) {
            uint32_t rows = std::min(perBand, picture.height - done);
            // Top-down: the band covers rows done .. done + rows - 1 from the top; bottom-up it
            // covers the rows just above those already written.
            uint32_t first = topDown ? done + rows - 1 : picture.height - 1 - done;
            band.assign(static_cast<std::size_t>(rows) * desc.rowBytes, 0);
            // Within a band the rows run upwards in both orders: the buffer starts with the band's
            // lowest row, the one bandFirstRow names.
            for (uint32_t j = 0; j < rows; ++j) {
                std::memcpy(band.data() + static_cast<std::size_t>(j) * desc.rowBytes,
                            picture.Row(first - j), desc.rowBytes);
            }
            desc.bandFirstRow = first;
            desc.bandRows = rows;
            if (fail(wr.band(&desc, band.data()), 3)) break;
            done += rows;
        }
        if (result.failedStep == 0) fail(wr.end(&desc), 4);
    }
    wr.cleanUp(&desc);
    return result;
}

// The header read fills the caller's palette directly, through the pointer in the record. If the
// header is refused, the status returns before the rest of the picture is touched; a failed band
// stops the loop but still gets the clean-up.
int32_t ReadPicture(const Bytes& file, TestPicture* picture) {
    const PassFamily& rd = PassExports();
    MemoryStream stream(file);
    ConvImageDesc desc{};
    desc.stream = &stream;
    desc.palette = picture->palette.data();
    int32_t status = rd.readHeader(&desc, 0, 0);
    if (status != CONV_OK) return status;
    rd.setupReading(&desc);
    picture->width = desc.width;
    picture->height = desc.height;
    picture->bitCount = desc.bitCount;
    picture->rowBytes = desc.rowBytes;
    picture->resolutionUnit = desc.resolutionUnit;
    picture->xResolution = desc.xResolution;
    picture->yResolution = desc.yResolution;
    picture->rows.assign(static_cast<std::size_t>(desc.rowBytes) * desc.height, 0);
    // In file order, one row a band: the order every file allows.
    for (uint32_t done = 0; done < desc.height && status == CONV_OK; ++done) {
        desc.bandFirstRow = desc.height - 1 - done;
        desc.bandRows = 1;
        status = rd.readBand(&desc, picture->Row(desc.bandFirstRow));
    }
    rd.readCleanUp(&desc);
    return status;
}

const PassFamily& PassExports() {
    // A function-local static, so the exports are looked up at the first call and not while the
    // program's globals are being built.
    static const PassFamily family;
    return family;
}

}  // namespace tavrin::test
