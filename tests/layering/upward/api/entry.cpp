// The exported layer may include every layer but no kernel: the check must fail.
#include "pipeline/stage.h"
#include "x86/kernel.h"
