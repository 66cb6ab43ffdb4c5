// The demo command: sample pictures of every depth written in every form the depth allows, read
// back through the module and checked, with a table of the results.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/module/host_passes.h"
#include "tools/module/row_passes.h"

namespace tavrin::tools {
namespace {

// A small deterministic generator, so that both builds make the same pictures and files.
class Noise {
  public:
    // The same seed gives the same sequence on every system, so a sample changes only when its
    // seed or the number and order of its draws changes.
    explicit Noise(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        // Unsigned arithmetic wraps at 2^32, which serves as the modulus of this linear
        // congruential step.
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly: with an odd factor and an odd addend
        // the lowest one simply alternates. Callers reduce the result with % 8, % 16 or % 256, so
        // the low eight bits are dropped first.
        return state_ >> 8;
    }

  private:
    uint32_t state_;
};

// Stores one palette index in a packed row, leftmost pixel in the highest bits. It works for
// depths that divide a byte, 1, 2, 4 or 8, so that no pixel straddles two bytes; a depth of 24
// would make the shift wrap.
void SetIndex(Picture& picture, uint32_t x, uint32_t y, uint32_t value) {
    uint8_t* row = picture.Row(y);
    uint32_t bit = x * picture.bitCount;
    // At 4 bits, x = 2 gives bit 8, shift 4 and mask 0xF0 in byte 1, and x = 3 gives bit 12, shift
    // 0 and mask 0x0F in the same byte. At 1 bit, x = 10 gives shift 5 and mask 0x20 in byte 1.
    uint32_t shift = 8 - picture.bitCount - bit % 8;
    uint32_t mask = ((1u << picture.bitCount) - 1) << shift;
    // The old bits of this pixel are cleared before the new ones go in, and the value is masked
    // too, so an index that is too large cannot spill into its neighbour.
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

struct Sample {
    std::string name;
    Picture picture;
};

// Both axes get the same resolution, and Compare relies on that: it derives one expected number
// from the horizontal value and checks both axes against it.
Picture Start(uint32_t width, uint32_t height, uint16_t bitCount) {
    Picture picture;
    picture.Allocate(width, height, bitCount);
    picture.xPixelsPerMetre = 2835;  // 72 pixels per inch, kept as 28 pixels per centimetre
    picture.yPixelsPerMetre = 2835;
    return picture;
}

// Widths that leave every kind of row padding; contents with long runs, short runs and noise,
// so that RLE files hold both kinds of run.
std::vector<Sample> Samples() {
    std::vector<Sample> samples;
    {
        Picture p = Start(61, 37, 1);
        p.palette[0] = {0x10, 0x20, 0x60};
        p.palette[1] = {0xF0, 0xE0, 0x40};
        for (uint32_t y = 0; y < p.height; ++y) {
            for (uint32_t x = 0; x < p.width; ++x) {
                int dx = static_cast<int>(x) - 30;
                int dy = static_cast<int>(y) - 18;
                bool disc = dx * dx + dy * dy < 15 * 15;
                // Here != is an exclusive or of the disc and a checkered strip in the first 12
                // columns. The disc covers columns 16 to 44, so the two never meet: pixel (0, 0)
                // is set by the strip, pixel (30, 18) by the disc.
                SetIndex(p, x, y, disc != ((x / 4 + y / 4) % 2 == 0 && x < 12) ? 1 : 0);
            }
        }
        samples.push_back({"disc-1bit", std::move(p)});
    }
    {
        Picture p = Start(97, 64, 4);
        for (uint32_t i = 0; i < 16; ++i) {
            // Red rises by 17, so all 16 entries differ and a swapped or shifted palette shows up
            // in Compare. Entry 7 is 119, 143 and 280 & 0xFF = 24.
            p.palette[i] = {static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i * 16),
                            static_cast<uint8_t>((i * 40) & 0xFF)};
        }
        for (uint32_t y = 0; y < p.height; ++y) {
            for (uint32_t x = 0; x < p.width; ++x) {
                int dx = static_cast<int>(x) - 48;
                int dy = static_cast<int>(y) - 32;
                // Each step of 150 in the squared distance starts a new ring, so rings are broad
                // at the centre and thin towards the edge, which varies the run lengths. The
                // corner (0, 0) gives 3328 / 150 = 22, and 22 % 16 = index 6.
                SetIndex(p, x, y, static_cast<uint32_t>((dx * dx + dy * dy) / 150) % 16);
            }
        }
        samples.push_back({"rings-4bit", std::move(p)});
    }
    {
        Picture p = Start(33, 21, 4);
        Noise noise(4);
        for (uint32_t i = 0; i < 16; ++i) {
            // The elements of a braced list are evaluated from left to right, so the three draws
            // land in the same components with every compiler. As function arguments their order
            // would be unspecified and the pictures could differ between builds.
            p.palette[i] = {static_cast<uint8_t>(noise.Next()), static_cast<uint8_t>(noise.Next()),
                            static_cast<uint8_t>(noise.Next())};
        }
        for (uint32_t y = 0; y < p.height; ++y) {
            // The pixels continue the sequence that the palette began, so moving either loop
            // changes both. Neighbouring indices seldom match, which leaves little for run-length
            // coding to shorten.
            for (uint32_t x = 0; x < p.width; ++x)
                SetIndex(p, x, y, noise.Next() % 16);
        }
        samples.push_back({"noise-4bit", std::move(p)});
    }
    {
        Picture p = Start(131, 80, 8);
        Noise noise(8);
        for (uint32_t i = 0; i < 256; ++i) {
            p.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>((i * 7) & 0xFF),
                            static_cast<uint8_t>(255 - i)};
        }
        for (uint32_t y = 0; y < p.height; ++y) {
            for (uint32_t x = 0; x < p.width; ++x) {
                // Stripes on the left, noise on the right, pairs of equal pixels in between.
                uint32_t value = x < 60   ? (y * 3 + x / 20) % 256
                                 : x < 90 ? (x / 2 + y) % 256
                                          : noise.Next() % 256;
                // At 8 bits a pixel is a whole byte and needs no SetIndex. At y = 10, x = 45 the
                // stripe value is 30 + 2 = 32, shared by columns 40 to 59. Noise is drawn for
                // columns 90 to 130 only, 41 draws a row.
                p.Row(y)[x] = static_cast<uint8_t>(value);
            }
        }
        samples.push_back({"blocks-8bit", std::move(p)});
    }
    {
        Picture p = Start(121, 90, 24);
        Noise noise(24);
        for (uint32_t y = 0; y < p.height; ++y) {
            uint8_t* row = p.Row(y);
            for (uint32_t x = 0; x < p.width; ++x) {
                bool flat = y < 30;
                // The sum reaches (120 + 89) * 2 + 7 = 425, and the cast keeps its low byte, so
                // this component wraps. The flat rows at the top draw no noise.
                row[3 * x] = static_cast<uint8_t>(flat ? 200 : (x + y) * 2 + noise.Next() % 8);
                row[3 * x + 1] = static_cast<uint8_t>(flat ? 120 : y * 2);
                row[3 * x + 2] = static_cast<uint8_t>(flat ? 40 : x * 2);
            }
        }
        samples.push_back({"photo-24bit", std::move(p)});
    }
    return samples;
}

// "" when `back` holds the same picture as `written`, else what differs.
std::string Compare(const Picture& written, const Picture& back, bool os2) {
    // Size and depth come first because the loops below index both pictures with the bounds of
    // `written`.
    if (back.width != written.width || back.height != written.height) return "size differs";
    if (back.bitCount != written.bitCount) return "bit count differs";
    for (uint32_t y = 0; y < written.height; ++y) {
        for (uint32_t i = 0; i < written.rowBytes; ++i) {
            if (back.Row(y)[i] != written.Row(y)[i]) return "row " + std::to_string(y) + " differs";
        }
    }
    // 24-bit pictures have no palette, so the count is 0 and the loop is skipped; otherwise the
    // whole palette is compared, 2, 16 or 256 entries, whether or not a pixel uses them.
    uint32_t colours = written.bitCount <= 8 ? 1u << written.bitCount : 0;
    for (uint32_t i = 0; i < colours; ++i) {
        if (back.palette[i] != written.palette[i])
            return "colour " + std::to_string(i) + " differs";
    }
    // The OS/2 form keeps no resolution; the Windows form keeps whole pixels per centimetre.
    uint32_t resolution = os2 ? 0 : written.xPixelsPerMetre / 100 * 100;
    // With the 2835 that Start sets, the expected value is 2800 for the Windows forms and 0 for
    // OS/2.
    if (back.xPixelsPerMetre != resolution || back.yPixelsPerMetre != resolution) {
        return "resolution differs";
    }
    return std::string();
}

// Makes the folder the user named, parents included, or else a fresh numbered one in the system's
// temporary folder. `folder` is meaningful only when the result is true.
bool MakeFolder(const std::string& given, std::string* folder) {
    std::error_code error;
    if (!given.empty()) {
        // The return value is false for a folder that already exists, which is fine here, so only
        // the error code decides.
        std::filesystem::create_directories(given, error);
        *folder = given;
        return !error;
    }
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return false;
    for (int n = 1; n < 10000; ++n) {
        std::filesystem::path candidate = base / ("tavrin-demo-" + std::to_string(n));
        // True means that this call made the folder, so creating it is also the test for a free
        // number: two runs at once cannot both take the same one. A failure of another kind also
        // moves on to the next number, and after 9999 the search gives up.
        if (std::filesystem::create_directory(candidate, error)) {
            *folder = candidate.string();
            return true;
        }
    }
    return false;
}

}  // namespace

// Each sample goes through a write, a read and Compare for each form. A failure fills the check
// column of its row and the run goes on, so the table is always complete; the exit code tells
// whether any row failed.
int CmdDemo(Context& context, const Request& request) {
    std::string folder;
    if (!MakeFolder(request.files.empty() ? std::string() : request.files[0], &folder)) {
        return Fail("cannot make the folder for the demo files");
    }
    // The folder goes to standard error: the table is the same on every system.
    std::fprintf(stderr, "tavrin: demo files in %s\n", folder.c_str());

    std::printf("%-12s %-5s %7s  %s\n", "picture", "form", "bytes", "check");
    int rows = 0;
    int failed = 0;
    for (const Sample& sample : Samples()) {
        const uint16_t bits = sample.picture.bitCount;
        std::vector<std::string> forms = {"win"};
        // BMP defines run-length coding for 4 and 8 bits per pixel only. The five samples
        // therefore make 2 + 3 + 3 + 3 + 2 = 13 files.
        if (bits == 4 || bits == 8) forms.push_back("rle");
        forms.push_back("os2");
        for (const std::string& form : forms) {
            std::string file = sample.name + "-" + form + ".bmp";
            std::string path = (std::filesystem::path(folder) / file).string();
            WriteSettings settings;
            settings.form = form;
            WriteOutcome outcome = WritePictureFile(context, sample.picture, path, settings);
            std::string check;
            if (!outcome.written()) {
                check = "FAILED: " + WriteFailureWords(outcome, false);
            } else {
                Picture back;
                std::string error;
                int32_t status = ReadPictureFile(context, path, &back, &error);
                // The error text is tested before the status, so a failure that has its own words
                // is shown with them rather than by the status alone.
                if (!error.empty()) {
                    check = "FAILED: " + error;
                } else if (status != CONV_OK) {
                    check = "FAILED: reading: " + StatusWords(status);
                } else {
                    std::string difference = Compare(sample.picture, back, form == "os2");
                    check = difference.empty() ? "ok" : "FAILED: " + difference;
                }
            }
            ++rows;
            if (check != "ok") ++failed;
            // The form column comes from the outcome of the write, not from the form that was
            // asked for.
            std::printf("%-12s %-5s %7llu  %s\n", sample.name.c_str(), outcome.form.c_str(),
                        static_cast<unsigned long long>(outcome.bytes), check.c_str());
        }
    }
    if (failed == 0) {
        std::printf("all %d files passed\n", rows);
        return kExitOk;
    }
    std::printf("%d of %d files failed\n", failed, rows);
    return kExitFailure;
}

}  // namespace tavrin::tools
