#include "modules/control_escolar.h"
