// Numbers of the module's resources, as the other folders quote them.
#ifndef TAVRIN_RESOURCES_RESOURCE_IDS_H
#define TAVRIN_RESOURCES_RESOURCE_IDS_H

namespace tavrin::res {

enum StringId : unsigned {
    kFilterName = 1,        // also the settings-file section
    kFileTypeName = 2,
    kFilePatterns = 3,
    kFormatKey = 4,         // key of the export form in the settings file and option list
    kFormatWin = 5,
    kFormatRle = 6,
    kFormatOs2 = 7,
    kWindowsBitmap = 8,
    kOs2Bitmap = 9,
    kRle4Name = 10,
    kRle8Name = 11,
    kAboutCaption = 12,
    kAboutText = 13,
};

constexpr int kExportDialog = 100;
constexpr int kRadioWindows = 100;
constexpr int kRadioRle = 101;
constexpr int kRadioOs2 = 102;

}  // namespace tavrin::res

#endif  // TAVRIN_RESOURCES_RESOURCE_IDS_H
