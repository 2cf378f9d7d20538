#ifndef MIXER_SESSION_FIXED_STRING_H
#define MIXER_SESSION_FIXED_STRING_H

#include <mixer_session/export.h>

#endif
