// The dense step (in progress).
#include "engine/engine.h"

void tt_nextStepDense_c(RunContext &ctx, CnfTask &task, uint32_t *array) {
  tt_nextStepSparse_c(ctx, task, array);
}
