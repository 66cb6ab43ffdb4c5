// The info command: one line per BMP file in the manner of `identify`, the headers in full with
// -v, or JSON; and the verdict's warnings that every reading command gives.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/cli/shown_names.h"
#include "tools/files/file_stream.h"
#include "tools/files/safe_files.h"
#include "tools/formats/bmp_header_view.h"
#include "tools/module/host_passes.h"
#include "tools/module/row_passes.h"

namespace tavrin::tools {

// Used where a pass is opened for conversion. The info command does not call it: Judge copies the
// same warnings into the report, so that the full text and the JSON can hold them.
void WarnRead(const std::string& path, const BmpHeaderView& view) {
    for (const std::string& warning : view.verdict().warnings)
        Warn(path, warning);
}

namespace {

// These values spell their four letters with the first in the highest byte: 's' is 0x73, 'R' 0x52,
// 'G' 0x47 and 'B' 0x42.
constexpr uint32_t kColourSpaceSrgb = 0x73524742;     // 'sRGB'
constexpr uint32_t kColourSpaceWindows = 0x57696E20;  // 'Win '
constexpr uint32_t kProfileEmbedded = 0x4D424544;     // 'MBED'
constexpr uint32_t kProfileLinked = 0x4C494E4B;       // 'LINK'

// What info found; `error` when the file could not be opened or is no BMP file.
struct Report {
    std::string path;
    // When this is set, Judge has not run: the fields below keep their defaults and `readable`
    // stays false.
    std::string error;
    BmpFacts facts;
    BmpVerdict verdict;
    std::vector<std::string> disagreements;
    std::vector<std::string> warnings;  // the verdict's, and the rows a read fills
    bool readable = false;
    // Why the picture is not readable; unlike `error`, it belongs to a file whose header was
    // examined.
    std::string reason;
    ConvImageDesc desc{};  // as the read set-up filled it, when readable
    // The magnitudes of the stored sizes at first, replaced by the module's own once its set-up
    // succeeds.
    uint64_t width = 0, height = 0;
};

// `digits` is a minimum width padded with zeros, so Hex(0x1F, 8) gives 0x0000001F. Eight digits,
// the prefix and the terminator need 11 of the 16 characters.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Pixels per metre as dots per inch with two decimals, in integers so that both builds agree.
std::string Dpi(int64_t perMetre) {
    // An inch is 0.0254 m, so hundredths of a dot per inch are perMetre * 254 / 100. 2835 gives
    // 720090, plus 50 is 720140, and the division leaves 7201, shown as 72.01. Division truncates
    // towards zero, so negative values are rounded by subtracting 50.
    int64_t hundredths = (perMetre * 254 + (perMetre < 0 ? -50 : 50)) / 100;
    char text[32];
    // The sign is printed apart from the number because the whole part may be zero: -1 per metre
    // gives -3 hundredths, which has to read -0.03, while -3 / 100 alone is 0 and would lose the
    // minus.
    std::snprintf(text, sizeof text, "%s%lld.%02lld", hundredths < 0 ? "-" : "",
                  static_cast<long long>((hundredths < 0 ? -hundredths : hundredths) / 100),
                  static_cast<long long>((hundredths < 0 ? -hundredths : hundredths) % 100));
    return text;
}

// The read set-up confirms the verdict; where the two differ the module has the last word.
void Judge(Context& context, BmpHeaderView& view, const FileStream& input, uint64_t maxPixels,
           Report* r) {
    // The caller has to fill in the facts first; the rest of the report is derived from them, the
    // view's verdict and a trial read set-up.
    const BmpFacts& f = r->facts;
    r->verdict = view.verdict();
    r->warnings = r->verdict.warnings;
    r->disagreements = BmpDisagreements(f, r->verdict);
    // A negative height marks rows stored from the top down, so the size is the magnitude. These
    // values remain in the report if the set-up fails.
    r->width = static_cast<uint64_t>(f.storedWidth < 0 ? -f.storedWidth : f.storedWidth);
    r->height = static_cast<uint64_t>(f.storedHeight < 0 ? -f.storedHeight : f.storedHeight);
    ReadPass pass(context);
    const int32_t status = pass.Open(&view);
    if (status != CONV_OK) {
        r->reason = ReadFailureWords(view, status, context.verbose);
        // The prefix marks the case where the header looked readable and the module still refused
        // it. If the verdict was negative already, the plain reason is enough.
        if (r->verdict.readable) r->reason = "the read set-up refused it: " + r->reason;
        return;
    }
    r->desc = pass.desc();
    r->width = r->desc.width;
    r->height = r->desc.height;
    // The set-up has succeeded here, but the file counts as readable only if the verdict says so
    // too; otherwise the verdict's reason is reported.
    r->readable = r->verdict.readable;
    r->reason = r->verdict.reason;
    if (!r->verdict.dataEnd.empty()) r->warnings.push_back(r->verdict.dataEnd);
    // A picture above the pixel limit is not decoded here, as import and convert refuse it.
    const uint64_t pixels = static_cast<uint64_t>(r->desc.width) * r->desc.height;
    // A limit of 0 means none. A file that leaves here keeps the result it has so far, so an RLE
    // picture above the limit may be reported as readable without its rows having been decoded.
    if (!r->readable || !f.rle() || (maxPixels != 0 && pixels > maxPixels)) return;
    // Where RLE data end only their decoding tells, so the rows are read as import reads them;
    // the sizes of uncompressed rows say it without reading them.
    std::vector<uint8_t> row(r->desc.rowBytes);
    // Every row is decoded into the same buffer and overwritten by the next, because only the
    // outcome matters. Memory stays at one row whatever the height.
    const ReadOutcome read =
        ReadRowsInto(ReadSource{pass, view, InputFailedOf(input), context.verbose},
                     [&row](uint32_t) { return row.data(); });
    // A decoding failure overrules the earlier answer, so info does not call a file readable whose
    // rows cannot be read.
    if (!read.reason.empty()) {
        r->readable = false;
        r->reason = read.reason;
        return;
    }
    // Asked only after the rows have been read, since it is the decoding that shows which of them
    // the data did not reach.
    const std::string filled = FilledRowsWarning(pass);
    if (!filled.empty()) r->warnings.push_back(filled);
}

std::string Orientation(const BmpFacts& f) {
    return f.storedHeight < 0 ? "top-down" : "bottom-up";
}

// The field holds either a four-letter code or 0, which stands for calibrated RGB; `calibrated`
// then tells whether endpoints came with it. Any other value is shown in hexadecimal rather than
// rejected.
std::string ColourSpace(const BmpFacts& f) {
    switch (f.colourSpace) {
        case kColourSpaceSrgb:
            return "sRGB";
        case kColourSpaceWindows:
            return "the system's";
        case kProfileEmbedded:
            return "embedded profile, " + std::to_string(f.profileSize) + " bytes";
        case kProfileLinked:
            return "linked profile";
        case 0:
            return f.calibrated ? "calibrated RGB" : "calibrated RGB, no endpoints";
        default:
            return "unknown type " + Hex(f.colourSpace, 8);
    }
}

// Describes the picture as the module delivers it, which may differ from the stored depth, so it
// makes sense only when the set-up succeeded.
std::string ReadAs(const ConvImageDesc& d) {
    return std::to_string(d.bitCount) + " bits per pixel, rows of " + std::to_string(d.rowBytes) +
           " bytes, " +
           (d.accessMode == kAnyOrder
                ? "bands of " + std::to_string(d.bandHeight) + " rows in any order"
                : std::string("one row at a time in file order"));
}

// photo.bmp: BMP 4000x3000 24-bit Windows, uncompressed, 36000054 bytes
std::string Line(const Report& r) {
    const BmpFacts& f = r.facts;
    // For an unknown header form no dimensions, depth or compression are claimed, only the sizes
    // in bytes and the reason.
    if (f.form == BmpForm::kUnknown) {
        return ShownName(r.path, stdout) + ": BMP, " + std::to_string(f.headerSize) +
               "-byte header, " + std::to_string(f.fileSize) + " bytes; not readable: " + r.reason +
               "\n";
    }
    std::string out = ShownName(r.path, stdout) + ": BMP " + std::to_string(r.width) + "x" +
                      std::to_string(r.height) + " " + std::to_string(f.bits) + "-bit " +
                      FormName(f) + ", " + CompressionName(f) + ", ";
    // Only the less usual row order is mentioned; bottom-up is the normal one in BMP and goes
    // without saying.
    if (f.storedHeight < 0) out += "top-down, ";
    out += std::to_string(f.fileSize) + " bytes";
    if (!r.readable) out += "; not readable: " + r.reason;
    return out + "\n";
}

// Builds the whole block as one string, warnings included, so the caller does not pass them to
// Warn as well.
std::string Text(const Report& r) {
    const BmpFacts& f = r.facts;
    std::string out = "Image: " + ShownName(r.path, stdout) + "\n";
    auto line = [&](const char* name, const std::string& value) {
        out += std::string("  ") + name + ": " + value + "\n";
    };
    line("Header", HeaderKind(f) + (f.throughView() ? ", read through a 40-byte view" : ""));
    // Both pairs are shown because the stored one keeps its sign: a top-down picture may read 4000
    // x 3000 (stored 4000 x -3000).
    line("Geometry", std::to_string(r.width) + " x " + std::to_string(r.height) + " (stored " +
                         std::to_string(f.storedWidth) + " x " + std::to_string(f.storedHeight) +
                         ")");
    line("Orientation", Orientation(f));
    line("Bits per pixel", std::to_string(f.bits));
    std::string compression = CompressionName(f);
    // A value that needs more than 16 bits is also shown raw, since the name alone would not
    // reveal the upper half: 0x00010000 adds "(stored 0x00010000)".
    if (f.compression > 0xFFFF) compression += " (stored " + Hex(f.compression, 8) + ")";
    line("Compression", compression);
    if (f.bits <= 8) {
        line("Palette", std::to_string(f.paletteStored) + " entries stored, " +
                            std::to_string(f.paletteUsed) + " used");
    } else if (f.paletteStored > 0) {
        // Above 8 bits pixels hold colours and not indices, so a palette may be present but has no
        // part in the picture.
        line("Palette", std::to_string(f.paletteStored) + " entries stored, none used");
    }
    if (f.hasMasks) {
        std::string masks = "red " + Hex(f.masks[0], 8) + ", green " + Hex(f.masks[1], 8) +
                            ", blue " + Hex(f.masks[2], 8);
        if (f.masks[3] != 0) masks += ", alpha " + Hex(f.masks[3], 8);
        line("Masks", masks);
    }
    // The colour space fields first appear in the 108-byte version 4 header; shorter headers have
    // no such field to report.
    if (f.form == BmpForm::kWindowsLater && f.headerSize >= 108) {
        line("Colour space", ColourSpace(f));
    }
    if (f.form == BmpForm::kOs2) {
        line("Resolution", "none");
    } else {
        line("Resolution", std::to_string(f.xPixelsPerMetre) + " x " +
                               std::to_string(f.yPixelsPerMetre) + " pixels per metre (" +
                               Dpi(f.xPixelsPerMetre) + " x " + Dpi(f.yPixelsPerMetre) + " dpi)");
    }
    line("Pixel data offset", std::to_string(f.dataOffset));
    // 0 means that no size could be derived from the header, so nothing is said about it.
    const uint64_t implied = r.verdict.impliedSize;
    std::string size = std::to_string(f.fileSize) + " bytes";
    if (implied != 0) size += ", the header implies " + std::to_string(implied);
    line("File size", size);
    for (const std::string& disagreement : r.disagreements)
        line("Disagrees", disagreement);
    // The comparison also protects the unsigned subtraction, and an implied size of 0 never passes
    // it. A file of 900 bytes with 1000 implied is reported as 100 bytes shorter.
    if (implied > f.fileSize) {
        line("Warning", "the file is " + std::to_string(implied - f.fileSize) +
                            " bytes shorter than its header implies");
    }
    for (const std::string& warning : r.warnings)
        line("Warning", warning);
    line("Readable", r.readable ? "yes: " + ReadAs(r.desc) : "no: " + r.reason);
    return out;
}

// The separator goes before every item but the first, so an empty list gives [] and no comma is
// left hanging.
std::string JsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + JsonString(items[i]);
    return out + "]";
}

// Every object has the same keys; what a file that could not be read lacks is null.
std::string Json(const Report& r) {
    auto n = [](int64_t value) { return std::to_string(value); };
    const bool known = r.error.empty();
    // The argument is built before the call, so the helpers run even for a file that could not be
    // opened, on default facts, and their result is then dropped for null.
    auto field = [&](const std::string& value) { return known ? value : std::string("null"); };
    const BmpFacts& f = r.facts;
    std::string out = "  {\"file\": " + JsonString(r.path);
    // A JSON string cannot carry a name that is not valid UTF-8 exactly, so such a name is given
    // as its bytes as well; for others this is null.
    out += ", \"fileBytes\": " + (IsUtf8(r.path) ? std::string("null") : JsonBytes(r.path));
    out += ", \"error\": " + (known ? std::string("null") : JsonString(r.error));
    out += ", \"headerSize\": " + field(n(f.headerSize));
    out += ", \"header\": " + field(JsonString(HeaderKind(f)));
    out += ", \"form\": " + field(JsonString(FormName(f)));
    out += ", \"readThroughView\": " + field(f.throughView() ? "true" : "false");
    out += ", \"width\": " + field(n(static_cast<int64_t>(r.width))) +
           ", \"height\": " + field(n(static_cast<int64_t>(r.height)));
    out += ", \"storedWidth\": " + field(n(f.storedWidth)) +
           ", \"storedHeight\": " + field(n(f.storedHeight));
    out += ", \"orientation\": " + field(JsonString(Orientation(f)));
    out += ", \"bitsPerPixel\": " + field(n(f.bits));
    out += ", \"compression\": " + field(JsonString(CompressionName(f)));
    out += ", \"compressionCode\": " + field(n(f.code()));
    out += ", \"compressionStored\": " + field(n(f.compression));
    // Above 8 bits the used count is forced to 0, in line with the "none used" of the text form.
    out += ", \"paletteStored\": " + field(n(f.paletteStored)) +
           ", \"paletteUsed\": " + field(n(f.bits <= 8 ? f.paletteUsed : 0));
    std::string masks = "null";
    if (known && f.hasMasks) {
        masks = "[" + n(f.masks[0]) + ", " + n(f.masks[1]) + ", " + n(f.masks[2]) + "]";
    }
    out += ", \"masks\": " + masks;
    // When masks are present but none is for alpha, this is 0; null means that the header has no
    // masks or that the file has an error.
    out += ", \"alphaMask\": " + (known && f.hasMasks ? n(f.masks[3]) : std::string("null"));
    out += ", \"xPixelsPerMetre\": " + field(n(f.xPixelsPerMetre)) +
           ", \"yPixelsPerMetre\": " + field(n(f.yPixelsPerMetre));
    out += ", \"dataOffset\": " + field(n(f.dataOffset)) +
           ", \"fileSize\": " + field(n(static_cast<int64_t>(f.fileSize)));
    out += ", \"fileSizeField\": " + field(n(f.fileSizeField));
    const uint64_t implied = r.verdict.impliedSize;
    // An underivable size is null here, not 0, so that a consumer cannot take it for a real size.
    out += ", \"impliedSize\": " +
           (known && implied != 0 ? n(static_cast<int64_t>(implied)) : std::string("null"));
    // With an implied size of 0 this is false, because an unsigned file size is never below 0.
    out += ", \"short\": " + field(implied > f.fileSize ? "true" : "false");
    // Always true or false, never null: a file with an error is simply not readable.
    out += ", \"readable\": " + std::string(r.readable ? "true" : "false");
    // Set only for a file that was examined and found unreadable; if it could not be opened or is
    // no BMP, `error` has the explanation and this is null.
    out += ", \"reason\": " + (known && !r.readable ? JsonString(r.reason) : std::string("null"));
    out += ", \"warnings\": " + JsonList(r.warnings);
    out += ", \"disagreements\": " + JsonList(r.disagreements);
    // Stricter than `field`: these values come from the read set-up, so a known but unreadable
    // file has null here too.
    auto readOnly = [&](const std::string& value) {
        return r.readable ? value : std::string("null");
    };
    out += ", \"rowBytes\": " + readOnly(n(r.desc.rowBytes)) +
           ", \"bandHeight\": " + readOnly(n(r.desc.bandHeight)) +
           ", \"anyOrder\": " + readOnly(r.desc.accessMode == kAnyOrder ? "true" : "false");
    return out + "}";
}

}  // namespace

// Files are handled one after another in the order given. One that fails makes the exit code a
// failure but does not stop the rest.
int CmdInfo(Context& context, const Request& request) {
    int exitCode = kExitOk;
    std::vector<std::string> reports;
    for (const std::string& path : request.files) {
        Report report;
        report.path = path;
        std::string error;
        int fd = OpenInput(path, true, &error, request.maxPixels, false);
        // The view keeps a pointer to the stream, so the stream is declared first and destroyed
        // last. Both stay empty when the file cannot be opened, and the error set then keeps them
        // from being used.
        std::unique_ptr<FileStream> stream;
        std::unique_ptr<BmpHeaderView> view;
        if (fd < 0) {
            report.error = error;
        } else {
            const int64_t size = FileSizeOf(fd);
            stream.reset(FileStream::Adopt(fd, false));
            view = std::make_unique<BmpHeaderView>(stream.get(),
                                                   static_cast<uint64_t>(size < 0 ? 0 : size));
            // A file that is no BMP is treated like one that cannot be opened: Judge is skipped
            // and no facts are reported.
            if (!view->isBmp()) report.error = "not a BMP file";
        }
        if (report.error.empty()) {
            // Has to come before Judge, which reads the facts from the report.
            report.facts = view->facts();
            Judge(context, *view, *stream, request.maxPixels, &report);
        }
        if (!report.readable) exitCode = kExitFailure;
        // The objects are held back until the end, where they are joined into one array. Errors
        // are part of the objects, so no separate message is printed for them.
        if (request.json) {
            reports.push_back(Json(report));
            continue;
        }
        if (!report.error.empty()) {
            // The returned code is not needed, because a report with an error is never readable
            // and the exit code was set above.
            FailFile(path, report.error);
        } else if (context.verbose) {
            std::fputs(Text(report).c_str(), stdout);
        } else {
            std::fputs(Line(report).c_str(), stdout);
            // The one-line form has no room for warnings, so they go to standard error. For an
            // unreadable file the line already ends with the reason, and the warnings are left
            // out.
            if (report.readable) {
                for (const std::string& warning : report.warnings)
                    Warn(path, warning);
            }
        }
    }
    if (request.json) {
        // Printed even when no object was collected, so the output is valid JSON in any case: the
        // empty array is then just the two brackets on separate lines.
        std::string out = "[";
        for (std::size_t i = 0; i < reports.size(); ++i)
            out += (i ? ",\n" : "\n") + reports[i];
        std::fputs((out + "\n]\n").c_str(), stdout);
    }
    return exitCode;
}

}  // namespace tavrin::tools
