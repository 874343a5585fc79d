// A core file whose kernel header brings in the pipeline: the check must fail.
#include "x86/kernel.h"
