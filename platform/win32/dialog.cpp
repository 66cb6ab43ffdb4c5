// The modal dialog and its control operations over the real dialog manager.
#include <windows.h>

#include "platform/platform.h"

namespace tavrin::platform {

intptr_t RunDialog(int templateId, ConvWindow owner, DialogProc proc, ConvLParam initValue) {
    // DialogProc has DLGPROC's signature and calling convention.
    return DialogBoxParamA(static_cast<HINSTANCE>(Instance()), MAKEINTRESOURCEA(templateId),
                           static_cast<HWND>(owner), reinterpret_cast<DLGPROC>(proc), initValue);
}

void CheckRadio(ConvWindow dialog, int firstId, int lastId, int checkId) {
    CheckRadioButton(static_cast<HWND>(dialog), firstId, lastId, checkId);
}

bool IsButtonChecked(ConvWindow dialog, int id) {
    return IsDlgButtonChecked(static_cast<HWND>(dialog), id) == BST_CHECKED;
}

void EnableControl(ConvWindow dialog, int id, bool enable) {
    EnableWindow(GetDlgItem(static_cast<HWND>(dialog), id), enable ? TRUE : FALSE);
}

void EndDialog(ConvWindow dialog, intptr_t result) {
    ::EndDialog(static_cast<HWND>(dialog), result);
}

}  // namespace tavrin::platform
