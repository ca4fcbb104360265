#include "screens/evaluacion_frame.h"
