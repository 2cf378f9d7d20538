#include <mixer_session/fixed_string.h>
