// The identity exports: interface version, description record and about box.
#include <cstring>

#include "host/exports.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"

namespace {

constexpr int32_t kInterfaceVersion = 0x30300;
// Values the host expects in the description record; their meaning is the host's.
constexpr uint32_t kDllInfoDword128 = 31;
constexpr uint32_t kDllInfoDword132 = 561;
constexpr uint16_t kDllInfoWord136 = 8;
constexpr int kAboutBufferSize = 100;

}  // namespace

CONV_EXPORT int32_t CONV_API ConvGetVersion() { return kInterfaceVersion; }

CONV_EXPORT int32_t CONV_API ConvGetDllInfo(ConvDllInfo* info, int32_t /*unused*/) {
    namespace platform = tavrin::platform;
    using namespace tavrin::res;
    // Plain stores through the pointer: the record is the host's, and only these fields are ours.
    info->dword128 = kDllInfoDword128;
    info->dword132 = kDllInfoDword132;
    info->word136 = kDllInfoWord136;
    platform::LoadString(kFilterName, info->filterName, sizeof info->filterName);
    platform::LoadString(kFileTypeName, info->fileTypeName, sizeof info->fileTypeName);
    return platform::LoadString(kFilePatterns, info->filePatterns, sizeof info->filePatterns);
}

CONV_EXPORT int32_t CONV_API ConvAbout(ConvWindow owner) {
    namespace platform = tavrin::platform;
    char text[kAboutBufferSize];
    char caption[kAboutBufferSize];
    platform::LoadString(tavrin::res::kAboutText, text, sizeof text);
    platform::LoadString(tavrin::res::kAboutCaption, caption, sizeof caption);
    return platform::ShowInfoMessage(owner, text, caption);
}
