#pragma once

// A visualiser of its own and the gestures and feeds that drive it, for the visualiser's tests
// and its pictures.

#include "TestHelpers.h"
#include "gui/features/VisualizerComponent.h"
#include "gui/kit/qsCustomLookAndFeel.h"
#include "support/MouseEvents.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace testsupport::visualizer
{
/** A visualiser of its own with a look-and-feel at the given scale, laid out as in the editor. */
struct Fixture
{
    explicit Fixture (float scale = 1.0f, int width = 1380)
    {
        lookAndFeel.setUIScale (scale);
        visualizer = std::make_unique<qs::gui::VisualizerComponent> (lookAndFeel);
        visualizer->setSize (width, lookAndFeel.scaled (115.0f));
    }

    ~Fixture() { visualizer.reset(); }

    qs::gui::VisualizerComponent& operator*() { return *visualizer; }
    qs::gui::VisualizerComponent* operator->() { return visualizer.get(); }

    qsCustomLookAndFeel lookAndFeel;
    std::unique_ptr<qs::gui::VisualizerComponent> visualizer;
};

inline juce::MouseEvent eventAt (juce::Component& c, juce::Point<int> at, int flags, juce::Point<int> pressedAt)
{
    return testhelpers::mouseEventOn (c, at.toFloat(), juce::ModifierKeys (flags), pressedAt.toFloat());
}

inline void press (qs::gui::VisualizerComponent& v, juce::Point<int> at, int flags)
{
    v.mouseDown (eventAt (v, at, flags, at));
}

/** Feeds the same block to both channels and waits for the pass it starts. */
inline void feedAndWait (qs::gui::VisualizerComponent& v, const std::vector<float>& left, const std::vector<float>& right)
{
    const int before = v.renderPasses.load();
    v.setAudioData (left.data(), right.data(), (int) juce::jmin (left.size(), right.size()));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return v.renderPasses.load() > before; }));
}

inline juce::Image snapshot (qs::gui::VisualizerComponent& v)
{
    return v.createComponentSnapshot (v.getLocalBounds(), true, 1.0f);
}
} // namespace testsupport::visualizer
