#include "core/qr_image.h"
