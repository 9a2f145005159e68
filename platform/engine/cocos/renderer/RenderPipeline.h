#pragma once
// The render pipeline's set-up step, run by an application's start before the engine's init.
// There is nothing to draw on this machine; the step is recorded. Main thread only.

namespace cc::render {

void setupRenderPipeline();

// ---- test controls ----
int setupRenderPipelineCount();
void resetRenderPipelineForTest();

}  // namespace cc::render
