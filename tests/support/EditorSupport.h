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

/** The editor in a real window with its Pre and Post pages built (call only with an X display
    prepared). */
inline std::unique_ptr<QsEffectAudioProcessorEditor> openEditorWindow (QsEffectAudioProcessor& processor)
{
    auto editor = openEditor (processor);
    editor->initPreTab();
    editor->initPostTab();
    editor->addToDesktop (0);
    editor->setVisible (true);
    return editor;
}
} // namespace testsupport
