#include <mixer_session/convert_session.h>

#include "conversion/destination.h"
#include "conversion/session_converter.h"

extern "C" bool KVTR_ConvertSession(const char* in_sourcePath, const char* in_destPath,
                                    uint64_t in_applicationType, int32_t in_destMajor,
                                    int32_t in_destMinor) {
    mixer_session::SessionConverter converter;
    // Two names of one directory entry would otherwise have the preparation delete the source
    // before copying it: such a file is converted in place, as for identical strings.
    if (!mixer_session::converts_in_place(in_sourcePath, in_destPath)) {
        mixer_session::prepare_destination(in_sourcePath, in_destPath);
    }
    converter.open_db(in_destPath);
    const bool result = converter.convert(in_applicationType, in_destMajor, in_destMinor);
    converter.close();
    return result;
}
