// The write family's exports: thin entries over the steps, and the one place where a stream's
// exception becomes a status.
#include "bmpwrite/write_state.h"

namespace {

using tavrin::BmpWriteState;

// Runs a stream step of a pass that has a state. A record without a stream or a state is a pass
// that was never set up: it cannot be written.
template <typename Step>
int32_t RunStreamStep(ConvImageDesc* desc, Step step) {
    if (desc == nullptr || desc->stream == nullptr) return CONV_ERR_WRITE;
    BmpWriteState* state = tavrin::WriteStateOf(*desc);
    if (state == nullptr) return CONV_ERR_WRITE;
    try {
        return step(*desc, *state);
    } catch (const IOStreamException&) {
        return CONV_ERR_WRITE;
    } catch (const tavrin::platform::HostStreamFault&) {
        return CONV_ERR_WRITE;
    }
}

}  // namespace

CONV_EXPORT int32_t CONV_API WRSetupWriting(ConvImageDesc* desc, ConvOptionList* options,
                                            int32_t showDialog) {
    if (desc == nullptr) return CONV_ERR_WRITE;
    return tavrin::SetupWriting(*desc, options, showDialog != 0);
}

CONV_EXPORT int32_t CONV_API WRWriteHeader(ConvImageDesc* desc) {
    return RunStreamStep(desc, tavrin::WriteHeader);
}

CONV_EXPORT int32_t CONV_API WRWriteBand(ConvImageDesc* desc, const uint8_t* band) {
    return RunStreamStep(desc, [band](const ConvImageDesc& d, BmpWriteState& state) {
        return tavrin::WriteBand(d, state, band);
    });
}

CONV_EXPORT int32_t CONV_API WREndWriting(ConvImageDesc* desc) {
    // An uncompressed pass is complete: no stream call, not even a look at the stream pointer.
    if (desc != nullptr && desc->filterState != nullptr && tavrin::WriteStateOf(*desc)->rle == 0) {
        return CONV_OK;
    }
    return RunStreamStep(desc, tavrin::EndWriting);
}

CONV_EXPORT int32_t CONV_API WRCleanUp(ConvImageDesc* desc) {
    if (desc != nullptr) tavrin::CleanUpWriting(*desc);
    return CONV_OK;
}
