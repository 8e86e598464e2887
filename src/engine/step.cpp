// The choice of engine path for one step.
#include "engine/engine.h"

#include "run/run.h"

void tt_nextStep_c(RunContext &ctx, CnfTask &task, uint32_t *array) {
  tt_nextStepPlain_c(ctx, task, array);
}
