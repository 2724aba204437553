/*
 * Times two GUI paint paths, with components and target image built once before each timed loop,
 * so only the repeated work is measured. The first pushes a new colour through the shared theme
 * manager, lets the theme editor apply it, then paints the whole editor. The second opens a panel
 * through its host and paints only the overlay that the host holds.
 */
#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/QsEffectAudioProcessorEditor.h"
#include "gui/kit/ThemeEditorComponent.h"
#include "gui/kit/ThemeManager.h"
#include "gui/kit/qsExpandablePanelHost.h"
#include "support/TestAccess.h"

#include <benchmark/benchmark.h>

#include <memory>

// Live theme editing and the advanced-panel dimming. One colour change while dragging in the
// theme editor re-applies the theme and repaints the whole editor (aim: under 16 ms at 100 %);
// the darkening overlay paints over a whole page (1400 × 580). Painted into images, no display.

namespace
{
void BM_ThemeLiveColourChange (benchmark::State& state)
{
    QsEffectAudioProcessor processor;
    // Set before the editor is created, since the image below takes its size from the editor.
    processor.setUIScale (1.0f);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& lookAndFeel = TestAccess::customLookAndFeel (dynamic_cast<QsEffectAudioProcessorEditor&> (*editor));
    qs::gui::ThemeEditorComponent themeEditor (lookAndFeel);
    themeEditor.setSize (450, 810);
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    auto& theme = qs::ThemeManager::getInstance();
    juce::uint8 shade = 0;

    for (auto _ : state)
    {
        auto changed = theme.colours();
        // The 8-bit shade wraps from 255 to 0, so each pass sets a fill colour different from the
        // one before.
        changed.fillColour = juce::Colour (shade++, 0x7f, 0x00);
        theme.setColours (changed);
        themeEditor.applyToThemeAndLookAndFeel();
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    // The theme manager is a singleton, so the last shade would otherwise stay for benchmarks run
    // later in the process.
    theme.resetToDefaults();
}
BENCHMARK (BM_ThemeLiveColourChange)->Unit (benchmark::kMillisecond);

void BM_DarkeningOverlayPaint (benchmark::State& state)
{
    qsCustomLookAndFeel lookAndFeel;
    juce::Component root, owner;
    juce::Viewport viewport;
    juce::Component page;
    root.setBounds (0, 0, 1400, 930);
    root.addAndMakeVisible (viewport);
    viewport.setBounds (0, 100, 1400, 580);
    page.setSize (1400, 580);
    viewport.setViewedComponent (&page, false);
    page.addAndMakeVisible (owner);
    owner.setBounds (20, 20, 300, 200);

    qs::qsExpandablePanelHost host (owner, lookAndFeel, qs::qsExpandablePanelHost::Placement::Below);
    auto panel = std::make_unique<juce::Component>();
    panel->setSize (300, 150);
    host.showPanel (std::move (panel));
    // Taken after showPanel and used until the label is set, so hidePanel has to come last.
    auto& overlay = *host.darkeningOverlay;
    juce::Image image (juce::Image::ARGB, overlay.getWidth(), overlay.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        overlay.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (600, 300));
    }
    state.SetLabel (juce::String (overlay.getWidth()).toStdString() + " x " + juce::String (overlay.getHeight()).toStdString());
    host.hidePanel();
    // The viewport does not own the page, and the page, declared later, is destroyed first;
    // detaching it ends the link before that.
    viewport.setViewedComponent (nullptr, false);
}
BENCHMARK (BM_DarkeningOverlayPaint)->Unit (benchmark::kMillisecond);
} // namespace
