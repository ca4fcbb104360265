#include "screens/control_escolar_frame.h"
