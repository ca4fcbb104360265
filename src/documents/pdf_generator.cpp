#include "documents/pdf_generator.h"
