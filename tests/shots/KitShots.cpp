// Pictures of the widget kit and of the small windows: the galleries, an alert, the tuner, the
// modulation pop-up and the settings pop-up.

#include "Shots.h"

#include "TestHelpers.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/editor/qsSettingsPanel.h"
#include "support/EditorSupport.h"
#include "support/KitbGallery.h"
#include "support/ModulatorModalRig.h"
#include "support/TestAccess.h"
#include "support/TestCallOutBox.h"
#include "support/TunerRig.h"
#include "support/WidgetGallery.h"

#include <gtest/gtest.h>

#include <cmath>

using shots::scaleName;
using shots::shoot;
using testhelpers::pumpMessages;

// Every widget of the kit, and the randomisation strip with the two-value knobs, in their states.
TEST (KitShots, Galleries)
{
    for (float scale : { 1.0f, 2.0f })
    {
        std::vector<std::pair<juce::Rectangle<int>, juce::String>> cells;
        shoot (testsupport::widgetgallery::paintWidgetGallery (scale, cells), "widget-gallery-" + scaleName (scale));
        shoot (testsupport::paintKitbGallery (scale), "kitb-gallery-" + scaleName (scale));
    }
}

// The "Load Failed" box in the editor's look-and-feel.
TEST (KitShots, Alert)
{
    QsEffectAudioProcessor processor;
    auto editor = testsupport::openEditor (processor);
    juce::AlertWindow alert ("Load Failed", "Could not load audio file.", juce::MessageBoxIconType::WarningIcon);
    alert.setLookAndFeel (&TestAccess::customLookAndFeel (*editor));
    alert.addButton ("OK", 1);
    alert.setSize (400, 160);
    shoot (alert.createComponentSnapshot (alert.getLocalBounds()), "alert");
    alert.setLookAndFeel (nullptr);

    // The longest of the file messages, laid out as the framework lays out a message box.
    const std::pair<const char*, const char*> messages[] = {
        { "Load Failed", "Could not load preset: the file holds nothing this program knows." },
        { "Load Failed", "Could not load preset: the file is not a preset of this program." },
        { "Save Failed", "Could not save preset: the file has other names (hard links)." },
        { "Save Failed", "Could not save preset: only the file's owner may replace it in this folder." },
        { "Save Failed", "Could not save preset: the link is another user's, in a folder everyone may write." },
        { "Save Failed", "Could not save recording: /home/musician/Music/Sessions/Tuesday/take.wav is a link another user made in a "
                         "folder everyone may write." },
        { "Save Failed", "Could not save slots: could not write /home/musician/Music/Sessions/Tuesday/slot_2.wav: input/output error." },
    };
    for (size_t i = 0; i < std::size (messages); ++i)
        for (const float scale : shots::scales)
        {
            juce::AlertWindow box (messages[i].first, messages[i].second, juce::MessageBoxIconType::WarningIcon);
            box.setLookAndFeel (&TestAccess::customLookAndFeel (*editor));
            box.addButton ("OK", 1);
            shoot (box.createComponentSnapshot (box.getLocalBounds(), true, scale), "alert-file-" + juce::String ((int) i) + "-" + scaleName (scale));
            box.setLookAndFeel (nullptr);
        }
}

// A sharp A4 and the prompt shown without a pitch.
TEST (KitShots, Tuner)
{
    for (const float scale : shots::scales)
        for (const bool valid : { true, false })
        {
            testsupport::tuner::Painted p (valid ? testsupport::tuner::reading (8.4f, 443.2f) : TunerResult {}, scale);
            shoot (p.image.getClippedImage ({ 0, 0, p.tuner.getWidth(), p.tuner.getHeight() }),
                   "tuner-" + juce::String (valid ? "note-" : "prompt-") + scaleName (scale));
        }
}

// The modulation pop-up (LFO on, Perlin, a little history), each opened at 100 % and then taken to
// its scale as an open pop-up is.
TEST (KitShots, ModulationPopup)
{
    for (const float scale : shots::scales)
    {
        testsupport::modal::Rig rig (1.0f);
        juce::Component parent;
        parent.setBounds (0, 0, 1400, 1200);
        auto& box = testsupport::TestCallOutBox::launch (rig.open(), { 10, 10, 40, 4 }, parent);
        box.setLookAndFeel (&rig.lookAndFeel);
        juce::Component::SafePointer<juce::CallOutBox> safeBox (&box);
        auto& modal = *dynamic_cast<qs::gui::qsModulatorModal*> (box.getChildComponent (0));
        modal.lfoEnableToggle.setToggleState (true, juce::sendNotification);
        modal.waveformCombo.setSelectedId (9, juce::sendNotificationSync);
        for (int i = 0; i < 40; ++i)
        {
            modal.modulationHistory[(size_t) modal.historyIndex] = 0.1f * std::sin ((float) i * 0.3f);
            modal.historyIndex = (modal.historyIndex + 1) % qs::gui::qsModulatorModal::historySize;
        }
        modal.historyMin = -0.1f;
        modal.historyMax = 0.1f;
        rig.lookAndFeel.setUIScale (scale);
        modal.followUIScale();
        shoot (box.createComponentSnapshot (box.getLocalBounds()), "modulation-popup-" + scaleName (scale));
        box.setLookAndFeel (nullptr);
        box.dismiss();
        testhelpers::pumpUntil ([&] { return safeBox == nullptr; });
    }
}

// The editor with its settings pop-up after picking 50 %, 100 % and 200 %, alone and in a window on
// this screen (which may not hold 200 %).
TEST (KitShots, SettingsPopup)
{
    for (const bool inWindow : { false, true })
        for (const int item : { 1, 3, 6 })
        {
            QsEffectAudioProcessor processor;
            auto editor = testsupport::openEditor (processor);
            pumpMessages (5);
            std::unique_ptr<juce::DocumentWindow> window;
            if (inWindow)
            {
                window = std::make_unique<juce::DocumentWindow> ("host", juce::Colours::black, 0, true);
                window->setContentNonOwned (editor.get(), true);
                window->setVisible (true);
            }
            editor->showSettings();
            TestAccess::overlays (*editor)->settingsPanel->uiScaleBox.setSelectedId (item, juce::sendNotificationSync);
            pumpMessages (50);
            shoot (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f),
                   "settings-" + juce::String (inWindow ? "window-" : "") + scaleName (qsSettingsPanel::factorForItem (item)));
            if (window != nullptr)
                window->clearContentComponent();
        }
}
