// ConvSetup: the export form chosen outside any conversion and kept in the settings file.
#include "host/exports.h"
#include "options/export_format.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"

namespace {

// The settings file's buffers: at most 9 characters of a stored value are read.
constexpr int kSectionBufferSize = 64;
constexpr int kKeyBufferSize = 40;
constexpr int kValueBufferSize = 10;

}  // namespace

CONV_EXPORT int32_t CONV_API ConvSetup(ConvWindow owner, const char* profilePath) {
    namespace platform = tavrin::platform;
    using tavrin::BmpExportFormat;
    char section[kSectionBufferSize];
    char key[kKeyBufferSize];
    char value[kValueBufferSize];
    platform::LoadString(tavrin::res::kFilterName, section, sizeof section);
    platform::LoadString(tavrin::res::kFormatKey, key, sizeof key);

    uint32_t stored =
        platform::GetProfileString(section, key, "", value, sizeof value, profilePath);
    BmpExportFormat form = stored == 0 ? BmpExportFormat::Windows : tavrin::ParseFormatName(value);
    // Without an image every form can be written, RLE included.
    if (tavrin::ShowExportDialog(owner, form, true) == 0) return 0;

    platform::LoadString(tavrin::FormatNameId(form), value, sizeof value);
    return platform::WriteProfileString(section, key, value, profilePath);
}
