// The editor's frame: the header's elements and layout, its meters and global modulation knobs,
// the three tab pages with their panels, and the bottom section.

#include "TestHelpers.h"

#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "support/EditorSupport.h"
#include "support/TestAccess.h"

#include <gtest/gtest.h>

#include <functional>

using testhelpers::pumpMessages;
using testhelpers::pumpUntil;

namespace
{
using Editor = QsEffectAudioProcessorEditor;

using testsupport::openEditor;

/** A header of its own at a given scale and width (the editor's look-and-feel stays at 1.0
    while the header is built, as in the editor). */
struct HeaderAt
{
    // The width is taken as raw pixels while the height goes through the scale, so a test at 2.0
    // with the default width gets a header 1400 wide and 140 high.
    explicit HeaderAt (float scale, int width = 1400)
    {
        header = std::make_unique<qsHeader> (lookAndFeel);
        // The scale changes between construction and layout. Sizes fixed in the header's
        // constructor keep their 1.0 values, while setBounds below lays the elements out at the
        // new scale.
        lookAndFeel.setUIScale (scale);
        header->setBounds (0, 0, width, lookAndFeel.scaled (70));
    }
    // The header has to go before the look-and-feel it was built with. The member order gives the
    // same result, since members are destroyed in reverse order of declaration, so keep
    // lookAndFeel declared first.
    ~HeaderAt() { header.reset(); }

    qsCustomLookAndFeel lookAndFeel;
    std::unique_ptr<qsHeader> header;
};

// Rectangles are compared as text so that a failed check prints readable coordinates for both
// sides.
juce::String rectText (juce::Rectangle<int> r) { return r.toString(); }

/** The text of a panel's frame (finished panels and stand-ins alike keep it as a child group). */
juce::String panelTitle (const juce::Component* panel)
{
    // Looks at direct children and stops at the first group found. The panel must exist, as the
    // pointer is dereferenced without a check, so a page has to be initialised before its panels
    // are passed in.
    for (auto* child : panel->getChildren())
        if (auto* group = dynamic_cast<const juce::GroupComponent*> (child))
            return group->getText();
    // A panel without a group gives an empty string, the same result as a group whose text is
    // empty.
    return {};
}
} // namespace

TEST (EditorHeader, ElementsAndLayoutAtScaleOne)
{
    // No processor is attached to this header, so the knob values and texts checked below are
    // those the header sets up by itself.
    HeaderAt h (1.0f);
    auto& header = *h.header;

    // Rectangles are x, y, width, height within a 1400 by 70 header. The rate and note knobs share
    // one rectangle because they take each other's place when tempo sync is switched. The last
    // entry is placed from the right: 1400 - 10 - 225 = 1165.
    const std::pair<juce::Component*, juce::Rectangle<int>> expected[] = {
        { &TestAccess::preGainMeter (header), { 10, 10, 3, 50 } },
        { &header.inputGainSlider, { 15, 5, 60, 60 } },
        { &TestAccess::postGainMeter (header), { 77, 10, 3, 50 } },
        { &header.learnButton, { 85, 10, 60, 22 } },
        { &TestAccess::learningLabel (header), { 85, 34, 60, 16 } },
        { &header.tunerButton, { 150, 10, 60, 22 } },
        { &header.globalRateSlider, { 220, 5, 60, 60 } },
        { &header.globalNoteSlider, { 220, 5, 60, 60 } },
        { &TestAccess::globalTempoSyncButton (header), { 272, 35, 20, 20 } },
        { &header.globalSmoothingSlider, { 296, 5, 60, 60 } },
        { &header.globalRandomizationStrip, { 366, 10, 125, 22 } },
        { &header.undoButton, { 366, 35, 60, 22 } },
        { &header.redoButton, { 431, 35, 60, 22 } },
        { &header.saveButton, { 501, 10, 60, 22 } },
        { &header.loadButton, { 566, 10, 60, 22 } },
        { &header.settingsButton, { 631, 10, 75, 22 } },
        { &header.aboutButton, { 711, 10, 60, 22 } },
        { &TestAccess::tooltipsToggle (header), { 786, 10, 120, 22 } },
        { &TestAccess::makerLink (header), { 1165, 37, 225, 22 } },
    };
    // The component's name is added to the message, since the loop would otherwise not tell which
    // entry failed.
    for (const auto& [component, bounds] : expected)
        EXPECT_EQ (rectText (component->getBounds()), rectText (bounds)) << component->getName();

    const std::pair<juce::Button*, const char*> texts[] = {
        { &header.learnButton, "learn" }, { &header.tunerButton, "tuner" },     { &header.undoButton, "undo" },
        { &header.redoButton, "redo" },   { &header.saveButton, "save" },       { &header.loadButton, "load" },
        { &header.settingsButton, "settings" }, { &header.aboutButton, "about" }, { &TestAccess::tooltipsToggle (header), "tooltips" },
        { &TestAccess::makerLink (header), "quorvath selbrix" },
    };
    for (const auto& [button, text] : texts)
        EXPECT_EQ (button->getButtonText(), text);

    EXPECT_EQ (TestAccess::learningLabel (header).getText(), "learning...");
    // The label already has its text and its place in the layout while hidden.
    EXPECT_FALSE (TestAccess::learningLabel (header).isVisible());
    EXPECT_EQ (juce::String (qsHeader::title), "tolvesca v2");
    EXPECT_EQ (header.aboutButton.getTooltip(), "About tolvesca v2");
    EXPECT_TRUE (TestAccess::tooltipsToggle (header).getToggleState());

    // Knob values, and the Note knob reading note names once bound.
    EXPECT_DOUBLE_EQ (header.globalRateSlider.getValue(), 7.83);
    EXPECT_DOUBLE_EQ (header.globalSmoothingSlider.getValue(), 42.0);
    // The two knobs format differently: the rate keeps two decimals, the smoothing time is shown
    // as a whole number.
    EXPECT_EQ (header.globalRateSlider.getTextFromValue (7.83), "7.83 Hz");
    EXPECT_EQ (header.globalSmoothingSlider.getTextFromValue (42.0), "42 ms");

    // A wider header moves only the link (and the title).
    header.setSize (1600, 70);
    EXPECT_EQ (header.saveButton.getX(), 501);
    // The 10 px right margin is kept: 1600 - 10 - 225 = 1365, which is 200 more than at a width of
    // 1400.
    EXPECT_EQ (TestAccess::makerLink (header).getX(), 1365);
}

TEST (EditorHeader, ScaledLayoutTruncatesEachTerm)
{
    HeaderAt half (0.5f);
    // Scaling a y of 10 in one go would give 5. The 4 fits two terms of 5 that are each cut from
    // 2.5 to 2 before they are added, so merging the terms in the layout code would shift elements
    // by a pixel.
    EXPECT_EQ (half.header->learnButton.getY(), 4);
    EXPECT_EQ (half.header->saveButton.getY(), 4);

    // The global knobs' text boxes keep the size they had when the header was built.
    for (auto* h : { &half })
        for (auto* knob : { &h->header->globalRateSlider, &h->header->globalSmoothingSlider, &h->header->globalNoteSlider })
        {
            EXPECT_EQ (knob->getTextBoxWidth(), 60);
            EXPECT_EQ (knob->getTextBoxHeight(), 20);
        }

    HeaderAt twice (2.0f);
    // The same 60 by 20 as at half scale, which shows that these boxes depend on the scale at
    // construction and not on the current one.
    EXPECT_EQ (twice.header->globalRateSlider.getTextBoxWidth(), 60);
    EXPECT_EQ (twice.header->globalRateSlider.getTextBoxHeight(), 20);
    // The input gain knob differs from the global knobs: its text box does follow the scale that
    // was set after the header was built.
    EXPECT_EQ (twice.header->inputGainSlider.getTextBoxWidth(), 160);
    // A whole-number scale loses nothing to truncation, so this is exactly twice { 631, 10, 75, 22
    // }. Its right edge, 1412, lies beyond the 1400 px header, so elements placed from the left
    // are not squeezed to fit the width.
    EXPECT_EQ (rectText (twice.header->settingsButton.getBounds()), rectText ({ 1262, 20, 150, 44 }));
}

TEST (EditorHeader, GlobalModulationControlsReachTheEngine)
{
    // Declared before the editor so that it is destroyed after it; the editor and its controls
    // refer to the processor.
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    auto& header = TestAccess::header (*editor);
    auto& engine = processor.modulationManager.getEngine();

    // The knob's value is an index into a list of notes, not a length: index 7 reads as a quarter
    // and index 42 as a thirty-second.
    EXPECT_EQ (header.globalNoteSlider.getTextFromValue (7.0), "1/4");
    EXPECT_EQ (header.globalNoteSlider.getTextFromValue (42.0), "1/32");

    // A synchronous notification runs the knob's listeners before setValue returns, so the engine
    // can be read on the next line without pumping messages.
    header.globalRateSlider.setValue (3.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine.getGlobalRate(), 3.5f);

    // The note is chosen while sync is still off. The engine must hold index 4 once sync is on, so
    // the order in which the user sets the two does not matter.
    header.globalNoteSlider.setValue (4.0, juce::sendNotificationSync);
    TestAccess::globalTempoSyncButton (header).setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (engine.getGlobalTempoSync());
    EXPECT_EQ (engine.getGlobalNoteValueIndex(), 4);
    EXPECT_FALSE (header.globalRateSlider.isVisible());
    EXPECT_TRUE (header.globalNoteSlider.isVisible());

    // With sync on the engine still has the rate its parameter holds (it counts where the host
    // gives no tempo).
    header.globalRateSlider.setValue (9.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine.getGlobalRate(), 9.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("globalModRate")->load(), 9.0f);

    // A randomisation and a reset of the header's group leave the engine at what the parameters say.
    auto& controller = processor.randomizationController;
    // Both changes are held as functions so that the same checks run after each. The random values
    // are not known in advance, which is why the engine is compared with the parameters and not
    // with fixed numbers.
    const std::function<void()> changes[] = { [&] { controller.randomizeByTagsWithIntensity ({ "global" }, 1.0f); },
                                              [&] { controller.initializeByTags ({ "global" }); } };
    for (const auto& change : changes)
    {
        change();
        // Gives updates that travel through the message queue time to arrive before the engine is
        // read.
        pumpMessages (10);
        // Reads the parameter afresh at each call, in its real range and not normalised to 0..1,
        // so it can be compared directly with the engine's values.
        const auto value = [&] (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); };
        EXPECT_FLOAT_EQ (engine.getGlobalRate(), value ("globalModRate"));
        EXPECT_FLOAT_EQ (engine.getGlobalSmoothing(), value ("globalModSmoothing"));
        // Raw parameter values are floats, also for switches and indices: a switch counts as on
        // from 0.5, and the note index is cast to int.
        EXPECT_EQ (engine.getGlobalTempoSync(), value ("globalModTempoSync") >= 0.5f);
        EXPECT_EQ (engine.getGlobalNoteValueIndex(), (int) value ("globalModNoteValue"));
    }
}

TEST (EditorHeader, AltClickOnAKnobAsksForItsParameterMenu)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);

    // The knobs carry the editor's host-menu callback; a recording one stands in for the host.
    std::vector<std::pair<juce::String, juce::Point<int>>> asked;
    // Replaces the callback on the whole header and not on the one knob, so the test also covers
    // the header handing it down to its knobs.
    TestAccess::header (*editor).setDAWContextMenuCallback ([&] (const juce::String& id, juce::Point<int> at) { asked.emplace_back (id, at); });
    auto& knob = TestAccess::header (*editor).globalSmoothingSlider;
    const auto now = juce::Time::getCurrentTime();
    // A single left press with Alt held, at (5, 6) in the knob's own coordinates, with the knob as
    // both the receiving and the originating component.
    const juce::MouseEvent altClick (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 6.0f },
                                     juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier),
                                     juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                     juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                     juce::MouseInputSource::defaultTiltY, &knob, &knob, now, { 5.0f, 6.0f }, now, 1, false);
    // Calling the handler directly avoids the need for a visible window or a real mouse.
    knob.mouseDown (altClick);
    // An assertion and not an expectation, because the lines below index the first entry and must
    // not run on an empty list.
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0].first, "globalModSmoothing");
    // The menu position is handed over in screen coordinates, not as the knob's local (5, 6).
    EXPECT_EQ (asked[0].second, altClick.getScreenPosition());
}

TEST (EditorHeader, Meters)
{
    HeaderAt h (1.0f);
    auto& header = *h.header;
    // The settings are one instance shared by the whole process, so a change made here is seen by
    // later tests too.
    auto& settings = qs::SettingsManager::getInstance();
    float level = 1.0f;
    int reads = 0;
    // Both callbacks return the same level and count their calls. The counter later shows whether
    // a tick asked for levels at all.
    header.setInputGainLevelCallbacks ([&] { ++reads; return level; }, [&] { ++reads; return level; });

    settings.displaySignalLevels = true;
    header.timerCallback();
    // A gain of 1.0 is 0 dB. On a scale from -60 to +6 dB that is (0 + 60) / 66, about 0.909. The
    // value is reached in one tick, so a rising level is not smoothed.
    EXPECT_NEAR (TestAccess::preGainMeter (header).level, 60.0f / 66.0f, 1.0e-5f);
    EXPECT_FALSE (TestAccess::preGainMeter (header).isOver);

    level = 2.0f;
    header.timerCallback();
    // A gain of 2.0 is about 6.02 dB, just past the top of the scale, so the bar stops at 1.0 and
    // the over flag is set.
    EXPECT_FLOAT_EQ (TestAccess::postGainMeter (header).level, 1.0f);
    EXPECT_TRUE (TestAccess::postGainMeter (header).isOver);

    // Falling: 15 % of the gap per tick.
    const float shown = TestAccess::preGainMeter (header).smoothedDb;
    // Silence has no finite value in dB and is taken as -100. From about 6 dB the gap is 106, and
    // one tick moves 15 % of it, to roughly -9.9 dB.
    level = 0.0f;
    header.timerCallback();
    EXPECT_NEAR (TestAccess::preGainMeter (header).smoothedDb, shown + (-100.0f - shown) * 0.15f, 1.0e-3f);

    settings.displaySignalLevels = false;
    // Cleared after the earlier ticks, so that the count covers the single tick with the display
    // switched off.
    reads = 0;
    header.timerCallback();
    EXPECT_EQ (reads, 0);
    EXPECT_FALSE (TestAccess::preGainMeter (header).isVisible());
    EXPECT_FALSE (TestAccess::postGainMeter (header).isVisible());
    // Puts the shared setting back so that later tests start with the meters on.
    settings.displaySignalLevels = true;
}

TEST (EditorPages, PanelsTitlesAndBounds)
{
    QsEffectAudioProcessor processor;
    auto editor = openEditor (processor);
    // Pages get their panels when they are initialised, not when the editor opens. Without these
    // calls the panel pointers used below could still be null.
    editor->initPreTab();
    editor->initToneTab();
    editor->initPostTab();
    auto& pre = *TestAccess::preTab (*editor);
    auto& tone = *TestAccess::toneTab (*editor);
    auto& post = *TestAccess::postTab (*editor);

    // Rows are 135 high with 10 px between them, so they start at 10, 155 and 300. The horizontal
    // gaps are 10 px except before the pitch shifter, where the compressor ends at 505 and the
    // next panel starts at 510.
    const std::pair<const juce::Component*, juce::Rectangle<int>> preBounds[] = {
        { pre.testPlayerPanel.get(), { 20, 10, 480, 135 } },   { pre.testGeneratorPanel.get(), { 510, 10, 250, 135 } },
        { pre.noiseGatePanel.get(), { 20, 155, 125, 135 } },   { pre.compressorPanel.get(), { 155, 155, 350, 135 } },
        { pre.pitchShifterPanel.get(), { 510, 155, 475, 135 } }, { pre.flangerPanel.get(), { 20, 300, 370, 135 } },
        { pre.phaserPanel.get(), { 400, 300, 415, 135 } },     { pre.wahPanel.get(), { 825, 300, 320, 135 } },
    };
    for (const auto& [panel, bounds] : preBounds)
        EXPECT_EQ (rectText (panel->getBounds()), rectText (bounds)) << panelTitle (panel);

    // Row heights vary here, so the starts are not evenly spaced: 10 + 140 + 10 = 160, 160 + 135 +
    // 10 = 305 and 305 + 140 + 10 = 455.
    const std::pair<const juce::Component*, juce::Rectangle<int>> toneBounds[] = {
        { tone.eq1Panel.get(), { 20, 10, 1170, 140 } },    { tone.filter1Panel.get(), { 1200, 10, 175, 140 } },
        { tone.saturatorPanel.get(), { 20, 160, 1300, 135 } }, { tone.eq2Panel.get(), { 20, 305, 1170, 140 } },
        { tone.filter2Panel.get(), { 1200, 305, 175, 140 } }, { tone.cabinetPanel.get(), { 20, 455, 515, 105 } },
    };
    for (const auto& [panel, bounds] : toneBounds)
        EXPECT_EQ (rectText (panel->getBounds()), rectText (bounds)) << panelTitle (panel);

    // Two horizontal gaps differ from the usual 10 px: 15 before the wah (435 to 450) and 5 before
    // the output panel (1125 to 1130).
    const std::pair<const juce::Component*, juce::Rectangle<int>> postBounds[] = {
        { post.compressorPanel.get(), { 20, 10, 350, 135 } }, { post.flangerPanel.get(), { 380, 10, 370, 135 } },
        { post.phaserPanel.get(), { 20, 155, 415, 135 } },    { post.wahPanel.get(), { 450, 155, 320, 135 } },
        { post.tremoloPanel.get(), { 20, 300, 210, 135 } },   { post.reverbPanel.get(), { 240, 300, 440, 135 } },
        { post.delayPanel.get(), { 690, 300, 435, 135 } },    { post.outputPanel.get(), { 1130, 300, 205, 135 } },
    };
    for (const auto& [panel, bounds] : postBounds)
        EXPECT_EQ (rectText (panel->getBounds()), rectText (bounds)) << panelTitle (panel);

    // Titles: the pages' own over the prefixed panels, the panels' own elsewhere.
    const std::pair<const juce::Component*, const char*> titles[] = {
        { pre.compressorPanel.get(), "pre compressor" },   { post.compressorPanel.get(), "post compressor" },
        { pre.flangerPanel.get(), "pre flanger" },         { post.flangerPanel.get(), "post flanger" },
        { pre.phaserPanel.get(), "pre phaser" },           { post.phaserPanel.get(), "post phaser" },
        { pre.wahPanel.get(), "pre wah" },                 { post.wahPanel.get(), "post wah" },
        { pre.noiseGatePanel.get(), "denoise" },           { pre.pitchShifterPanel.get(), "pitch shifter" },
        { pre.testPlayerPanel.get(), "audio player" },     { pre.testGeneratorPanel.get(), "signal generator" },
        { tone.eq1Panel.get(), "" },                      { tone.filter2Panel.get(), "filter" },
        { tone.saturatorPanel.get(), "amp" },              { tone.cabinetPanel.get(), "cab sim" },
        { post.tremoloPanel.get(), "tremolo" },            { post.reverbPanel.get(), "reverb" },
        { post.delayPanel.get(), "delay" },                { post.outputPanel.get(), "output" },
        { &TestAccess::bottomSection (*editor)->limiterPanel, "limiter" }, { &TestAccess::bottomSection (*editor)->looperPanel, "looper" },
    };
    for (const auto& [panel, title] : titles)
        EXPECT_EQ (panelTitle (panel), title);

    // Bindings reach the chain's objects and the lock map.
    EXPECT_EQ (pre.compressorPanel->compressor, processor.findEffect<qs::dsp::Compressor> ("comp"));
    EXPECT_EQ (post.compressorPanel->compressor, processor.findEffect<qs::dsp::Compressor> ("comp2"));
    EXPECT_EQ (TestAccess::graphicEQ (*tone.eq2Panel), processor.findEffect<qs::dsp::GraphicEQ> ("geq2"));
    EXPECT_EQ (TestAccess::idPrefix (*tone.filter2Panel), "flt2");
    EXPECT_EQ (pre.wahPanel->lockManager, &processor.lockManager);
    EXPECT_EQ (post.reverbPanel->randomizationController, &processor.randomizationController);
    EXPECT_EQ (pre.getEffectComponentBounds().size(), 8u);
    // The list follows the page's panel order, starting with the audio player.
    EXPECT_EQ (rectText (pre.getEffectComponentBounds().front()), rectText ({ 20, 10, 480, 135 }));

    // Output panel reads the two published levels.
    TestAccess::postEffectsLevel (processor) = 0.25f;
    TestAccess::outputLevel (processor) = 0.5f;
    EXPECT_EQ (post.outputPanel->getPreOutputLevel(), 0.25f);
    EXPECT_EQ (post.outputPanel->getOutputLevel(), 0.5f);

    // The Tone strip: 84 × 22, 15 px from the right, 10 px from the bottom.
    const auto strip = tone.toneStrip->getBounds();
    EXPECT_EQ (strip.getWidth(), 84);
    EXPECT_EQ (strip.getHeight(), 22);
    // Measured from the page's own size, so the check does not depend on how large the editor
    // makes the page.
    EXPECT_EQ (tone.getWidth() - strip.getRight(), 15);
    EXPECT_EQ (tone.getHeight() - strip.getBottom(), 10);
}

TEST (EditorPages, EmptyPagesAndScaledRows)
{
    // The processor outlives the pages, as it outlives every editor: bound panels detach from its
    // parameters when they go.
    QsEffectAudioProcessor processor;
    qsCustomLookAndFeel lf;
    qs::gui::PreTabContent pre (lf);
    qs::gui::ToneTabContent tone (lf);
    pre.setSize (1400, 580);
    tone.setSize (1400, 580);
    // No panels exist yet, so these calls have nothing to act on. They must return without a
    // processor and, as checked below, without creating any children.
    pre.randomize();
    pre.init();
    tone.randomizeEffectsOnly();
    tone.randomizeParametricBandsOnly (0.5f);
    tone.initParametricBandsOnly();
    EXPECT_TRUE (pre.getEffectComponentBounds().empty());
    EXPECT_EQ (pre.getNumChildComponents(), 0);
    EXPECT_EQ (tone.getNumChildComponents(), 1); // the strip only

    int handedOver = 0;
    // Set before the panels exist: the page has to keep the callback and pass it on to the panels
    // it builds later.
    pre.setParameterMenuCallback ([&] (juce::RangedAudioParameter*, juce::Point<int>) { ++handedOver; });

    // Changed before initialize, so the panels are laid out at 0.75 from the start.
    lf.setUIScale (0.75f);
    pre.initialize (processor);
    // A second call must not add another set of panels; the child count below would then be 16 and
    // not 8.
    pre.initialize (processor); // once
    EXPECT_EQ (pre.getNumChildComponents(), 8);
    // Asserted first because calling an empty std::function throws.
    ASSERT_TRUE ((bool) TestAccess::parameterMenuCallback (*pre.testPlayerPanel));
    TestAccess::parameterMenuCallback (*pre.testPlayerPanel) (nullptr, {});
    EXPECT_EQ (handedOver, 1);

    // Terms are truncated before they are added: the margin is 7.5 cut to 7 and the row height
    // 101.25 cut to 101. The next rows start at 7 + 101 + 7 = 115 and 115 + 101 + 7 = 223, where
    // scaling 155 and 300 directly would give 116 and 225.
    EXPECT_EQ (pre.testPlayerPanel->getY(), 7);
    EXPECT_EQ (pre.noiseGatePanel->getY(), 115);
    EXPECT_EQ (pre.flangerPanel->getY(), 223);
    EXPECT_EQ (pre.wahPanel->getHeight(), 101);
}

TEST (EditorPages, StoredToneTabLeavesPreEmptyUntilShown)
{
    QsEffectAudioProcessor processor;
    // Index 1 is the Tone page. It is stored before the editor opens so that the editor starts on
    // that page.
    processor.setSelectedTabIndex (1);
    auto editor = openEditor (processor);
    // The Tone and Post pages are built through the message loop after opening, so the test waits
    // for both flags.
    ASSERT_TRUE (pumpUntil ([&] { return TestAccess::toneTabInitialized (*editor) && TestAccess::postTabInitialized (*editor); }));
    // Pumps on after both pages are ready, to give a late build of the Pre page the chance to show
    // up before its emptiness is checked.
    pumpMessages (20);
    EXPECT_EQ (TestAccess::preTab (*editor)->getNumChildComponents(), 0);
    EXPECT_EQ (TestAccess::toneTab (*editor)->eq1Panel != nullptr, true);

    // The global reset builds every page first.
    TestAccess::header (*editor).globalRandomizationStrip.performInit();
    EXPECT_TRUE (TestAccess::preTabInitialized (*editor));
    EXPECT_EQ (TestAccess::preTab (*editor)->getNumChildComponents(), 8);
}

TEST (EditorBottom, LayoutSwapMaximiseAndLabel)
{
    QsEffectAudioProcessor processor;
    // Mode 0 shows the basic looper. It is written straight into the processor before the editor
    // opens, and the bottom section reads it from there.
    TestAccess::looperMode (processor) = 0;
    auto editor = openEditor (processor);
    auto& bottom = *TestAccess::bottomSection (*editor);
    // The right-aligned positions below hold for this width, so the test stops here if it differs.
    ASSERT_EQ (bottom.getWidth(), 1400);
    bottom.resized();

    // The top row runs from left to right with 4 px on either side of the swap button: 10 + 625 +
    // 4 = 639, then 639 + 16 + 4 = 659. The button is centred on the panels: 5 + 110 / 2 - 8 = 52.
    EXPECT_EQ (rectText (bottom.looperPanel.getBounds()), rectText ({ 10, 5, 625, 110 }));
    EXPECT_EQ (rectText (bottom.swapButton.getBounds()), rectText ({ 639, 52, 16, 16 }));
    EXPECT_EQ (rectText (bottom.limiterPanel.getBounds()), rectText ({ 659, 5, 265, 110 }));
    EXPECT_EQ (rectText (bottom.looperInputMeter.getBounds()), rectText ({ 15, 45, 3, 60 }));
    EXPECT_EQ (rectText (bottom.looperOutputMeter.getBounds()), rectText ({ 627, 45, 3, 60 }));
    EXPECT_EQ (rectText (bottom.visualizer.getBounds()), rectText ({ 10, 125, 1380, 115 }));
    EXPECT_EQ (rectText (bottom.performanceLabel.getBounds()), rectText ({ 1110, 31, 280, 14 }));
    EXPECT_FALSE (bottom.performanceLabel.isVisible());

    // Stands in for the host and counts the parameter changes it is told about.
    struct HostNotes : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } host;
    processor.addListener (&host);
    // The handler is called directly and finishes before the listener is removed, so the count
    // covers this one click.
    bottom.swapButton.onClick();
    processor.removeListener (&host);
    EXPECT_EQ (host.changes, 1);
    EXPECT_GT (processor.apvts.getRawParameterValue ("looperLimiterSwapped")->load(), 0.5f);
    EXPECT_EQ (rectText (bottom.limiterPanel.getBounds()), rectText ({ 10, 5, 265, 110 }));
    // The same 4 px gaps with the limiter first: 10 + 265 + 4 = 279 for the button and 279 + 16 +
    // 4 = 299 for the looper.
    EXPECT_EQ (rectText (bottom.swapButton.getBounds()), rectText ({ 279, 52, 16, 16 }));
    EXPECT_EQ (bottom.looperPanel.getX(), 299);
    bottom.swapButton.onClick();
    EXPECT_EQ (bottom.looperPanel.getX(), 10);

    bottom.toggleVisualizerMaximized();
    // The bottom edge stays at 240 (125 + 115 before, 5 + 235 now); the visualizer grows upwards
    // over the row of panels, which are hidden meanwhile.
    EXPECT_EQ (rectText (bottom.visualizer.getBounds()), rectText ({ 10, 5, 1380, 235 }));
    EXPECT_FALSE (bottom.limiterPanel.isVisible());
    EXPECT_FALSE (bottom.swapButton.isVisible());
    // The visualizer's own callback has to lead to the same toggle, so it undoes the maximising
    // done through the section.
    bottom.visualizer.onMaximizeToggle();
    EXPECT_TRUE (bottom.limiterPanel.isVisible());

    // The advanced looper by the processor's own mode, re-checked every tick.
    TestAccess::looperMode (processor) = 1;
    // Writing the mode notifies nobody; the tick is what notices it and swaps the panels. The
    // advanced looper takes over the basic one's rectangle.
    bottom.timerCallback();
    EXPECT_TRUE (bottom.advancedLooperPanel.isVisible());
    EXPECT_FALSE (bottom.looperPanel.isVisible());
    EXPECT_EQ (rectText (bottom.advancedLooperPanel.getBounds()), rectText ({ 10, 5, 625, 110 }));

    // The numbers are treated differently: percentages round to one decimal and times to two, but
    // the frame rate is cut to a whole number, so 29.9 gives 29.
    EXPECT_EQ (qs::gui::BottomSection::formatPerformanceText (12.34f, 0.456, 29.9, 3.219), "CPU: 12.3% (0.46ms) | GUI: 29 fps (3.22ms)");
    bottom.performanceLabel.setVisible (true);
    // The two halves arrive in separate calls. Each update must keep the other half's last values,
    // or the combined text below would not come out.
    bottom.updateCPUDisplay (12.34f, 0.456);
    bottom.updateFPSDisplay (29.9, 3.219);
    EXPECT_EQ (bottom.performanceLabel.getText(), "CPU: 12.3% (0.46ms) | GUI: 29 fps (3.22ms)");
}

TEST (EditorBottom, LooperMetersFollowTheSetting)
{
    qsCustomLookAndFeel lf;
    QsEffectAudioProcessor processor; // outlives the section's attachments
    qs::gui::BottomSection bottom (lf);
    // A size alone must not place the panels: until initialize has run, the layout leaves them
    // with empty bounds.
    bottom.setSize (1400, 250);
    bottom.resized(); // nothing before initialize
    EXPECT_TRUE (bottom.looperPanel.getBounds().isEmpty());
    bottom.randomize();
    bottom.init();

    auto& settings = qs::SettingsManager::getInstance();
    TestAccess::looperMode (processor) = 0;
    bottom.initialize (processor);
    // Peaks are written straight into the looper's meter, so no audio has to be processed.
    processor.findEffect<qs::dsp::Looper>()->meter.inputPeak = 1.0f;
    processor.findEffect<qs::dsp::Looper>()->meter.outputPeak = 2.0f;

    settings.displaySignalLevels = false;
    bottom.timerCallback();
    EXPECT_FALSE (bottom.looperInputMeter.isVisible());
    // The setting also reaches the looper itself through this flag, not just the visibility of the
    // two meters.
    EXPECT_FALSE (processor.findEffect<qs::dsp::Looper>()->meter.showLevels.load());

    settings.displaySignalLevels = true;
    bottom.timerCallback();
    EXPECT_TRUE (bottom.looperInputMeter.isVisible());
    EXPECT_TRUE (processor.findEffect<qs::dsp::Looper>()->meter.showLevels.load());
    // The same scale as the header's meters: an input peak of 1.0 is 0 dB, so 60 / 66 of the bar,
    // while the output peak of 2.0 is over.
    EXPECT_NEAR (bottom.looperInputMeter.level, 60.0f / 66.0f, 1.0e-5f);
    EXPECT_TRUE (bottom.looperOutputMeter.isOver);
}
