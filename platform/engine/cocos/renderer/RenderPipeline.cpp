/*
 * Counts set-up calls in one plain integer without locking; a reset registered with the engine's
 * test layer puts it back to zero.
 */
#include "engine/cocos/renderer/RenderPipeline.h"

#include "foundation/TestReset.h"

namespace cc::render {
namespace {
int g_setupCount = 0;
}  // namespace

void setupRenderPipeline() { ++g_setupCount; }
int setupRenderPipelineCount() { return g_setupCount; }
void resetRenderPipelineForTest() { g_setupCount = 0; }

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Engine, "RenderPipeline", [] {
    resetRenderPipelineForTest();
});

}  // namespace cc::render
