// The export-options dialog: its procedure SetupDlgBox and the call that runs it.
//
// The initialisation value carries the starting form in bits 0 and 1 and, in bit 2, whether
// RLE may be chosen; the dialog's result is the chosen form, or -1 for a cancel.
#include "options/export_format.h"

#include "host/exports.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"

namespace tavrin {
namespace {

constexpr ConvLParam kInitFormMask = 3;
constexpr ConvLParam kInitRleAllowed = 4;
constexpr intptr_t kDialogCancelled = -1;

}  // namespace

int ShowExportDialog(ConvWindow owner, BmpExportFormat& form, bool rleAllowed) {
    auto initial = static_cast<int32_t>(form);
    if (initial < 0 || initial > 2 || (form == BmpExportFormat::WindowsRle && !rleAllowed)) {
        initial = static_cast<int32_t>(BmpExportFormat::Windows);
    }
    ConvLParam init = initial + (rleAllowed ? kInitRleAllowed : 0);
    intptr_t result = platform::RunDialog(res::kExportDialog, owner, SetupDlgBox, init);
    // Also a dialog that could not be shown (-1) leaves the form as it was.
    if (result < 0 || result > 2) return 0;
    form = static_cast<BmpExportFormat>(result);
    return 1;
}

}  // namespace tavrin

CONV_EXPORT intptr_t CONV_API SetupDlgBox(ConvWindow dialog, uint32_t message, ConvWParam wParam,
                                          ConvLParam lParam) {
    namespace platform = tavrin::platform;
    using namespace tavrin::res;
    switch (message) {
        case platform::kMsgInitDialog:
            platform::EnableControl(dialog, kRadioRle, (lParam & tavrin::kInitRleAllowed) != 0);
            platform::CheckRadio(dialog, kRadioWindows, kRadioOs2,
                                 kRadioWindows + static_cast<int>(lParam & tavrin::kInitFormMask));
            return 1;
        case platform::kMsgCommand:
            // Only the control id counts; the notification code in the high word is not looked at.
            switch (static_cast<int>(wParam & 0xFFFF)) {
                case platform::kIdOk: {
                    intptr_t form = platform::IsButtonChecked(dialog, kRadioWindows) ? 0
                                    : platform::IsButtonChecked(dialog, kRadioRle)   ? 1
                                                                                     : 2;
                    platform::EndDialog(dialog, form);
                    return 1;
                }
                case platform::kIdCancel:
                    platform::EndDialog(dialog, tavrin::kDialogCancelled);
                    return 1;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}
