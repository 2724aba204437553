// Pictures of the editor's pages: each page with a panel's advanced settings open, the parametric
// EQ's band editor, the denoise settings and the bottom section, and the parameter art with its
// menu and flow settings.

#include "Shots.h"

#include "TestHelpers.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/features/FlowSettingsPanel.h"
#include "support/EditorSupport.h"
#include "support/TestAccess.h"
#include "support/WindowFocus.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <functional>

using qs::gui::EffectPanel;
using shots::scaleName;
using shots::shoot;
using testhelpers::pumpMessages;

namespace
{
using Editor = QsEffectAudioProcessorEditor;

/** A picture of the editor on one page with one panel's advanced settings open. */
struct PanelOpen
{
    const char* name;
    int tab;
    std::function<EffectPanel&(Editor&)> panel;
};

const PanelOpen panelsOpen[] = {
    { "page0", 0, [] (Editor& e) -> EffectPanel& { return *TestAccess::preTab (e)->compressorPanel; } },
    { "page1", 1, [] (Editor& e) -> EffectPanel& { return *TestAccess::toneTab (e)->cabinetPanel; } },
};
} // namespace

// The three pages, the Pre page with the compressor's advanced settings open, the Tone page with
// the cab sim's, at every scale the settings offer between 50 and 200 %.
TEST (PageShots, Pages)
{
    for (const float scale : { 0.5f, 1.0f, 1.5f, 2.0f })
    {
        QsEffectAudioProcessor processor;
        auto editor = testsupport::openEditorAt (processor, scale, testsupport::everyPart);
        for (int tab : { 0, 1, 2 })
        {
            editor->setCurrentTab (tab);
            pumpMessages (20);
            EffectPanel* withGear = nullptr;
            for (const auto& open : panelsOpen)
                if (open.tab == tab)
                    withGear = &open.panel (*editor);
            if (withGear != nullptr)
                withGear->showAdvancedSettings();
            shoot (editor->createComponentSnapshot (editor->getLocalBounds()), "page" + juce::String (tab) + "-" + scaleName (scale));
            if (withGear != nullptr)
                withGear->showAdvancedSettings();
        }
    }
}

// The page tabs and the slot row, the Tone tab holding the keys (reached with the Tab key): its
// frame in the accent colour.
TEST (PageShots, PageTabHoldingTheKeys)
{
    ASSERT_TRUE (testsupport::prepareXDisplayForWindows());
    for (const float scale : shots::scales)
    {
        QsEffectAudioProcessor processor;
        auto editor = testsupport::openEditorAt (processor, scale, testsupport::prePage);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (20);
        ASSERT_TRUE (testsupport::holdWindowFocus (*editor));
        auto& tone = TestAccess::toneTabLabel (*editor);
        tone.grabKeyboardFocus();
        ASSERT_TRUE (tone.hasKeyboardFocus (false));
        shoot (editor->createComponentSnapshot ({ 0, 0, editor->getWidth(), editor->tabViewport.getY() + tone.getHeight() }),
               "page-tab-keys-" + scaleName (scale));
        editor->removeFromDesktop();
    }
}

// The Tone page alone with the cabinet's voicing open.
TEST (PageShots, CabVoicing)
{
    for (const float scale : shots::scales)
    {
        QsEffectAudioProcessor processor;
        auto editor = testsupport::openCabVoicingAt (processor, scale);
        auto& cab = *TestAccess::toneTab (*editor)->cabinetPanel;
        shoot (editor->createComponentSnapshot (editor->getLocalBounds()), "tone-cab-" + scaleName (scale));
        cab.showAdvancedSettings();
    }
}

// The Pre page with each pitch-shifting algorithm's advanced settings open.
TEST (PageShots, PitchShifterAlgorithms)
{
    for (const float scale : shots::scales)
        for (int algorithm : { 0, 1 })
        {
            QsEffectAudioProcessor processor;
            auto editor = testsupport::openEditorAt (processor, scale, testsupport::prePage);
            editor->setCurrentTab (0);
            pumpMessages (20);
            processor.apvts.getParameter ("psEnabled")->setValueNotifyingHost (1.0f);
            processor.apvts.getParameter ("psAlgorithm")->setValueNotifyingHost ((float) algorithm);
            TestAccess::preTab (*editor)->pitchShifterPanel->showAdvancedSettings();
            ASSERT_NE (TestAccess::preTab (*editor)->pitchShifterPanel->advancedPanel(), nullptr);
            pumpMessages (20);
            shoot (editor->createComponentSnapshot (editor->getLocalBounds()),
                   "pitch-advanced" + juce::String (algorithm) + "-" + scaleName (scale));
        }
}

// The Pre page with the denoise settings open after learning the noise, and the bottom section.
TEST (PageShots, DenoiseAndBottomSection)
{
    for (const float scale : shots::scales)
    {
        QsEffectAudioProcessor processor;
        auto editor = testsupport::openEditorAt (processor, scale, testsupport::prePage | testsupport::postPage | testsupport::bottomSection);
        editor->setCurrentTab (0);
        pumpMessages (20);
        auto& denoise = *TestAccess::preTab (*editor)->noiseGatePanel;
        TestAccess::learnNoiseButton (denoise).triggerClick();
        pumpMessages (5);
        denoise.showAdvancedSettings();
        for (juce::Component* c : { (juce::Component*) editor.get(), (juce::Component*) TestAccess::bottomSection (*editor).get() })
            shoot (c->createComponentSnapshot (c->getLocalBounds()), (c == editor.get() ? "denoise-open-" : "bottom-") + scaleName (scale));
        denoise.showAdvancedSettings();
    }
}

// The Tone page with the parametric EQ shown, spectra from some noise, and its band editor open.
TEST (PageShots, ParametricEQ)
{
    for (const float scale : shots::scales)
    {
        QsEffectAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        testhelpers::setParam (processor, "eq1Mode", 1.0f);
        testhelpers::setParam (processor, "eq1Enabled", 1.0f);
        testhelpers::setParam (processor, "eq1FFTMode", 3.0f);
        const float freqs[] = { 80.0f, 400.0f, 1500.0f, 6000.0f };
        const float gains[] = { 0.4f, -0.6f, 0.8f, -0.3f };
        for (int b = 0; b < 4; ++b)
        {
            testhelpers::setParam (processor, "peq1Freq" + juce::String (b), freqs[b]);
            testhelpers::setParam (processor, "peq1Gain" + juce::String (b), gains[b]);
        }
        testhelpers::setParam (processor, "peq1GlobalGain", 12.0f);
        testhelpers::setParam (processor, "peq1NumBands", 4.0f);

        // Some noise through the chain, so the analyser has spectra to show.
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (7);
        for (int block = 0; block < 40; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
            processor.processBlock (buffer, midi);
        }

        auto editor = testsupport::openEditorAt (processor, scale, testsupport::tonePage);
        editor->setCurrentTab (1);
        auto& panel = *TestAccess::parametricPanel (*TestAccess::toneTab (*editor)->eq1Panel);
        panel.refresh();
        panel.selectBand (2);
        testhelpers::pumpMessages (20);

        shoot (editor->createComponentSnapshot (editor->getLocalBounds()), "peq-tone-" + scaleName (scale));
        editor.reset();
        processor.releaseResources();
    }
}

// The pages with the art, a seed and the metrics overlay, the art's menu and the flow settings
// window.
TEST (PageShots, ParameterArt)
{
    for (const float scale : shots::scales)
    {
        QsEffectAudioProcessor processor;
        processor.setUIScale (scale);
        auto editor = testsupport::openEditorWindow (processor);
        editor->initToneTab();
        auto& art = *TestAccess::parameterArt (*editor);
        art.manualSeeds = { { 1250.0f * scale, 300.0f * scale } }; // beside the panels of every page
        art.showPerformanceMetrics = true;
        for (int tab : { 0, 1, 2 })
        {
            editor->setCurrentTab (tab);
            const int frames = art.completedFrames();
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return art.completedFrames() > frames + 1; }));
            testhelpers::pumpMessages (60);
            shoot (editor->createComponentSnapshot (editor->getLocalBounds()), "art-page" + juce::String (tab) + "-" + scaleName (scale));
        }

        art.showStyleMenu (art.getScreenPosition() + juce::Point<int> (200, 200));
        testhelpers::pumpMessages (200);
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); c != nullptr && c != editor.get() && c->isShowing()
                                                                          && dynamic_cast<juce::DocumentWindow*> (c) == nullptr)
                shoot (c->createComponentSnapshot (c->getLocalBounds()), "art-menu-" + scaleName (scale));
        juce::PopupMenu::dismissAllActiveMenus();
        testhelpers::pumpMessages (50);

        art.handleStyleMenuResult (200);
        testhelpers::pumpMessages (50);
        if (auto* window = art.flowSettingsWindow.getComponent())
        {
            auto* content = window->getContentComponent();
            shoot (content->createComponentSnapshot (content->getLocalBounds()), "art-flow-settings-" + scaleName (scale));
            dynamic_cast<qs::gui::FlowSettingsPanel*> (content)->row (1).combo->setSelectedId (2, juce::sendNotificationSync);
            shoot (content->createComponentSnapshot (content->getLocalBounds()), "art-flow-settings-iso-" + scaleName (scale));
            editor->setCurrentTab (0);
            const int frames = art.completedFrames();
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return art.completedFrames() > frames + 1; }));
            testhelpers::pumpMessages (60);
            shoot (editor->createComponentSnapshot (editor->getLocalBounds()), "art-isolines-" + scaleName (scale));
        }
        editor->removeFromDesktop();
    }
}
