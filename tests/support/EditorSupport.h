#pragma once

#include "TestHelpers.h"
#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/editor/TabPages.h"
#include "support/TestAccess.h"

#include <memory>

namespace testsupport
{

/** The processor's editor as the tests own it (the processor creates it, the test deletes it). */
inline std::unique_ptr<QsEffectAudioProcessorEditor> openEditor (QsEffectAudioProcessor& processor)
{
    return std::unique_ptr<QsEffectAudioProcessorEditor> (dynamic_cast<QsEffectAudioProcessorEditor*> (processor.createEditor()));
}

/** The parts of the editor built only when first shown, for openEditorAt(). */
enum EditorParts
{
    prePage = 1,
    tonePage = 2,
    postPage = 4,
    bottomSection = 8,
    everyPart = prePage | tonePage | postPage | bottomSection
};

/** The processor's editor at UI scale `scale` (set on the processor, as a restored session sets
    it) with `parts` (EditorParts) built. */
inline std::unique_ptr<QsEffectAudioProcessorEditor> openEditorAt (QsEffectAudioProcessor& processor, float scale, int parts)
{
    processor.setUIScale (scale);
    auto editor = openEditor (processor);
    if ((parts & prePage) != 0)
        editor->initPreTab();
    if ((parts & tonePage) != 0)
        editor->initToneTab();
    if ((parts & postPage) != 0)
        editor->initPostTab();
    if ((parts & bottomSection) != 0)
        editor->initBottomSection();
    return editor;
}

/** The editor at `scale` showing the Tone page with the cabinet's voicing opened below its panel
    (close it with a second `showAdvancedSettings`). */
inline std::unique_ptr<QsEffectAudioProcessorEditor> openCabVoicingAt (QsEffectAudioProcessor& processor, float scale)
{
    auto editor = openEditorAt (processor, scale, tonePage);
    editor->setCurrentTab (1);
    testhelpers::pumpMessages (10);
    TestAccess::toneTab (*editor)->cabinetPanel->showAdvancedSettings();
    return editor;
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
