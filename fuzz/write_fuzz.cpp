// Fuzzes whole write passes: a random record, option list and pixels go through WRSetupWriting,
// WRWriteHeader, every band, WREndWriting and WRCleanUp into a memory stream, and the file is read
// back through the module's read pass and compared with what was written.
//
// The input's last eight bytes choose the pass: p[0] the bit count (bits 0-2; 7 takes p[7] as a
// raw count), the form in the option list (bits 3-4: none, "Win", "RLE", "OS2"; bit 5 lower-case
// text) and whether the dialog is shown (bit 6) and bands go top-down in any order (bit 7);
// p[1..3] the width (12 bits) and height (12 bits); p[4] the rows per band (0: bandHeight; bit 7:
// any count up to 127, also above bandHeight); p[5] a stream call that fails or, with p[6] bit 0,
// throws; p[6] bits 1-2 the dialog's answer, bit 3 a resolution, bit 4 no palette. The rest gives
// the palette and the pixels, repeated as needed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmpformat/bmp_layout.h"
#include "fuzz/uncovered.h"
#include "host/exports.h"
#include "options/option_list.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "tests/support/memory_stream.h"

namespace {

using tavrin::fuzz::Check;
using tavrin::test::MemoryStream;
namespace bmp = tavrin::bmp;

// Pixel bytes of one picture: larger pictures find nothing new and cost time.
constexpr uint64_t kFuzzPixelBytes = 16 * 1024;
constexpr std::size_t kParameterBytes = 8;

enum class Form { None, Win, Rle, Os2 };

struct Pass {
    uint16_t bitCount = 8;
    Form form = Form::None;
    bool lowerCase = false;
    bool dialog = false;
    bool anyOrder = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bandRows = 0;  // 0: bandHeight
    bool bandRowsFree = false;
    int faultAt = 0;
    bool throwFault = false;
    int dialogAnswer = 0;
    bool resolution = false;
    bool palette = true;
};

TAVRIN_UNCOVERED Pass ParsePass(const uint8_t* p) {
    static constexpr uint16_t kBitCounts[] = {1, 4, 8, 24, 1, 4, 8};
    Pass pass;
    pass.bitCount = (p[0] & 7) == 7 ? p[7] : kBitCounts[p[0] & 7];
    pass.form = static_cast<Form>((p[0] >> 3) & 3);
    pass.lowerCase = (p[0] & 0x20) != 0;
    pass.dialog = (p[0] & 0x40) != 0;
    pass.anyOrder = (p[0] & 0x80) != 0;
    pass.width = p[1] | ((p[2] & 0x0Fu) << 8);
    pass.height = p[3] | ((p[2] & 0xF0u) << 4);
    pass.bandRowsFree = (p[4] & 0x80) != 0;
    pass.bandRows = p[4] & 0x7F;
    pass.faultAt = p[5];
    pass.throwFault = (p[6] & 1) != 0;
    pass.dialogAnswer = (p[6] >> 1) & 3;
    pass.resolution = (p[6] & 8) != 0;
    pass.palette = (p[6] & 0x10) == 0;
#if defined(_WIN32)
    pass.dialog = false;  // the real dialog would wait for a user
#endif
    // Keep the picture small: fewer rows for wide ones.
    uint64_t rowBytes = bmp::PaddedRowBytes(pass.width, pass.bitCount);
    if (rowBytes > 0 && rowBytes * pass.height > kFuzzPixelBytes) {
        pass.height = static_cast<uint32_t>(kFuzzPixelBytes / rowBytes);
    }
    return pass;
}

// The export form the set-up must choose, or -1 for a cancelled dialog.
TAVRIN_UNCOVERED int ExpectedForm(const Pass& pass) {
    bool rleAllowed = pass.bitCount == 4 || pass.bitCount == 8;
    int form = pass.form == Form::Rle ? 1 : pass.form == Form::Os2 ? 2 : 0;
    if (form == 1 && !rleAllowed) form = 0;
    if (!pass.dialog) return form;
    switch (pass.dialogAnswer) {
        case 0:
            return form;  // OK
        case 1:
            return -1;  // Cancel
        case 2:
            return rleAllowed ? 1 : form;  // RLE is disabled when it is not allowed
        default:
            return 2;
    }
}

const char* const kDialogScripts[] = {"ok", "cancel", "click 101; ok", "click 102; ok"};

std::string ModuleString(unsigned id) {
    char text[64];
    tavrin::platform::LoadString(id, text, sizeof text);
    return text;
}

struct Picture {
    uint32_t rowBytes = 0;
    std::vector<uint8_t> rows;  // from the top
    std::vector<uint8_t> palette = std::vector<uint8_t>(768);
    uint32_t xResolution = 0;
    uint32_t yResolution = 0;
};

// Rows from the payload, with the bits past the width zero as a host's are: RLE keeps no others.
TAVRIN_UNCOVERED Picture MakePicture(const Pass& pass, const uint8_t* data, std::size_t size) {
    Picture picture;
    picture.rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(pass.width, pass.bitCount));
    std::size_t at = 0;
    auto next = [&]() -> uint8_t { return size == 0 ? 0 : data[at++ % size]; };
    for (uint8_t& entry : picture.palette)
        entry = next();
    picture.xResolution = next() | (next() << 8);
    picture.yResolution = next() | (next() << 8);
    picture.rows.assign(static_cast<std::size_t>(picture.rowBytes) * pass.height, 0);
    uint64_t bits = static_cast<uint64_t>(pass.width) * pass.bitCount;
    std::size_t fullBytes = static_cast<std::size_t>(bits / 8);
    unsigned partBits = static_cast<unsigned>(bits % 8);
    for (uint32_t y = 0; y < pass.height; ++y) {
        uint8_t* row = picture.rows.data() + static_cast<std::size_t>(y) * picture.rowBytes;
        for (std::size_t i = 0; i < fullBytes && i < picture.rowBytes; ++i)
            row[i] = next();
        if (partBits != 0 && fullBytes < picture.rowBytes) {
            row[fullBytes] = static_cast<uint8_t>(next() & (0xFF00u >> partBits));
        }
    }
    return picture;
}

TAVRIN_UNCOVERED void CheckSetup(const Pass& pass, const ConvImageDesc& desc, int form,
                                 ConvOptionList list) {
    Check(desc.filterState != nullptr);
    Check(desc.rowBytes == bmp::PaddedRowBytes(pass.width, pass.bitCount));
    Check(desc.bandHeight >= 1 && (desc.height == 0 || desc.bandHeight <= desc.height));
    Check(desc.accessMode == (form == 1 ? 2 : 3));
    // The chosen form's name is in the option list.
    static const std::string kNames[] = {ModuleString(tavrin::res::kFormatWin),
                                         ModuleString(tavrin::res::kFormatRle),
                                         ModuleString(tavrin::res::kFormatOs2)};
    static const std::string kKey = ModuleString(tavrin::res::kFormatKey);
    uint32_t length = 0;
    const char* value = tavrin::OptFindValue(list, kKey.c_str(), &length);
    Check(value != nullptr && std::string(value, length) == kNames[form]);
}

// The file read back: the same size, bit count, rows, palette and resolution.
TAVRIN_UNCOVERED void CheckReadBack(const Pass& pass, const Picture& picture, int form,
                                    const std::vector<uint8_t>& file) {
    MemoryStream stream(file);
    std::vector<uint8_t> palette(768);
    ConvImageDesc desc{};
    desc.stream = &stream;
    desc.palette = palette.data();
    Check(RDReadHeader(&desc, 0, 0) == CONV_OK);
    RDSetupReading(&desc);
    Check(desc.width == pass.width && desc.height == pass.height);
    Check(desc.bitCount == pass.bitCount && desc.rowBytes == picture.rowBytes);
    std::vector<uint8_t> row(picture.rowBytes);
    for (uint32_t done = 0; done < desc.height; ++done) {
        desc.bandFirstRow = desc.height - 1 - done;
        desc.bandRows = 1;
        Check(RDReadBand(&desc, row.data()) == CONV_OK);
        const uint8_t* expected =
            picture.rows.data() + static_cast<std::size_t>(desc.bandFirstRow) * picture.rowBytes;
        Check(std::memcmp(row.data(), expected, picture.rowBytes) == 0);
    }
    RDCleanUp(&desc);
    uint32_t colours = pass.bitCount <= 8 ? 1u << pass.bitCount : 0;
    for (uint32_t i = 0; i < colours; ++i) {
        for (uint32_t plane : {0u, 256u, 512u}) {
            Check(palette[plane + i] == (pass.palette ? picture.palette[plane + i] : 0));
        }
    }
    // Only a Windows header stores a resolution, and the reader takes one only when it has both.
    bool resolution =
        form != 2 && pass.resolution && picture.xResolution != 0 && picture.yResolution != 0;
    Check(desc.resolutionUnit == (resolution ? 3 : 0));
    if (resolution) {
        Check(desc.xResolution == picture.xResolution && desc.yResolution == picture.yResolution);
    }
}

TAVRIN_UNCOVERED void WritePass(const Pass& pass, const Picture& picture) {
    const int form = ExpectedForm(pass);
    ConvOptionList list = nullptr;
    if (pass.form != Form::None) {
        static const std::string kKey = ModuleString(tavrin::res::kFormatKey);
        static const char* const kTexts[] = {"", "Win", "RLE", "OS2"};
        static const char* const kLower[] = {"", "win", "rle", "os2"};
        auto index = static_cast<std::size_t>(pass.form);
        const char* text = pass.lowerCase ? kLower[index] : kTexts[index];
        tavrin::OptSetString(&list, kKey.c_str(), text);
    }
#if !defined(_WIN32)
    if (pass.dialog) setenv("TAVRIN_DIALOG_INPUT", kDialogScripts[pass.dialogAnswer], 1);
#endif

    MemoryStream stream;
    if (pass.faultAt != 0) {
        stream.InjectFault(
            pass.faultAt, pass.throwFault ? MemoryStream::Fault::Throw : MemoryStream::Fault::Fail);
    }
    ConvImageDesc desc{};
    desc.stream = &stream;
    desc.width = pass.width;
    desc.height = pass.height;
    desc.bitCount = pass.bitCount;
    desc.palette = pass.palette ? const_cast<uint8_t*>(picture.palette.data()) : nullptr;
    desc.resolutionUnit = pass.resolution ? 3 : 0;
    desc.xResolution = picture.xResolution;
    desc.yResolution = picture.yResolution;

    int32_t status = WRSetupWriting(&desc, &list, pass.dialog ? 1 : 0);
    bool writable = pass.width > 0 && pass.bitCount > 0;
    if (!writable || form < 0) {
        Check(status == (form < 0 && writable ? CONV_CANCELLED : CONV_ERR_WRITE));
        Check(desc.filterState == nullptr);
    } else {
        Check(status == CONV_OK);
        CheckSetup(pass, desc, form, list);
        bool ok = WRWriteHeader(&desc) == CONV_OK;
        uint32_t perBand = pass.bandRows == 0  ? desc.bandHeight
                           : pass.bandRowsFree ? pass.bandRows
                                               : 1 + (pass.bandRows - 1) % desc.bandHeight;
        bool topDown = desc.accessMode == 3 && pass.anyOrder;
        desc.hostAccessMode = topDown ? 3 : 2;
        std::vector<uint8_t> band;
        for (uint32_t done = 0; ok && done < pass.height;) {
            uint32_t rows = perBand < pass.height - done ? perBand : pass.height - done;
            uint32_t first = topDown ? done + rows - 1 : pass.height - 1 - done;
            band.resize(static_cast<std::size_t>(rows) * desc.rowBytes);
            for (uint32_t j = 0; j < rows; ++j) {
                std::memcpy(
                    band.data() + static_cast<std::size_t>(j) * desc.rowBytes,
                    picture.rows.data() + static_cast<std::size_t>(first - j) * desc.rowBytes,
                    desc.rowBytes);
            }
            desc.bandFirstRow = first;
            desc.bandRows = rows;
            ok = WRWriteBand(&desc, band.data()) == CONV_OK;
            done += rows;
        }
        ok = ok && WREndWriting(&desc) == CONV_OK;
        WRCleanUp(&desc);
        Check(desc.filterState == nullptr);
        // Without a fault every step succeeds, and a picture the reader takes reads back whole.
        bool faulted = pass.faultAt != 0 && pass.faultAt <= stream.calls();
        if (!faulted) {
            Check(ok);
            bool readable = pass.bitCount == 1 || pass.bitCount == 4 || pass.bitCount == 8 ||
                            pass.bitCount == 24;
            if (readable && pass.height > 0) CheckReadBack(pass, picture, form, stream.data());
        }
    }
#if !defined(_WIN32)
    if (pass.dialog) unsetenv("TAVRIN_DIALOG_INPUT");
#endif
    if (list != nullptr) {
        tavrin::platform::GlobalBlock block = tavrin::platform::GlobalBlockOf(list);
        tavrin::platform::GlobalUnlockBlock(block);
        tavrin::platform::GlobalFreeBlock(block);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < kParameterBytes) return 0;
    Pass pass = ParsePass(data + size - kParameterBytes);
    Picture picture = MakePicture(pass, data, size - kParameterBytes);
    WritePass(pass, picture);
    return 0;
}
