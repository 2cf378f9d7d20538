#include "conversion/session_tables.h"
