// A kernel header over a pipeline type.
#include "pipeline/stage.h"
