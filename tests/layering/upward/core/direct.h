// A core header that reaches up into the pipeline: the layer check must fail.
#include "pipeline/stage.h"
