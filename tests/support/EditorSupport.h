#pragma once

#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"

#include <memory>

namespace testsupport
{

/** The processor's editor as the tests own it (the processor creates it, the test deletes it). */
inline std::unique_ptr<QsEffectAudioProcessorEditor> openEditor (QsEffectAudioProcessor& processor)
{
    return std::unique_ptr<QsEffectAudioProcessorEditor> (dynamic_cast<QsEffectAudioProcessorEditor*> (processor.createEditor()));
}

} // namespace testsupport
