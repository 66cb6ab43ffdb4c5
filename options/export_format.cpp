// The export forms' text names, as the settings file and the option list hold them.
#include "options/export_format.h"

#include "platform/platform.h"
#include "resources/resource_ids.h"

namespace tavrin {
namespace {

// Names are compared as loaded into this buffer, so a longer table text would be cut to it.
constexpr int kFormatNameBufferSize = 10;

bool IsName(const char* text, unsigned id) {
    char name[kFormatNameBufferSize];
    platform::LoadString(id, name, sizeof name);
    return platform::CompareNoCase(text, name) == 0;
}

}  // namespace

// "Win" itself is never compared: every text that names neither other form means Windows.
BmpExportFormat ParseFormatName(const char* text) {
    if (text == nullptr) return BmpExportFormat::Windows;
    if (IsName(text, res::kFormatRle)) return BmpExportFormat::WindowsRle;
    if (IsName(text, res::kFormatOs2)) return BmpExportFormat::Os2;
    return BmpExportFormat::Windows;
}

unsigned FormatNameId(BmpExportFormat form) {
    switch (form) {
        case BmpExportFormat::WindowsRle:
            return res::kFormatRle;
        case BmpExportFormat::Os2:
            return res::kFormatOs2;
        default:
            return res::kFormatWin;
    }
}

}  // namespace tavrin
