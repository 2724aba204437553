#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qs
{

/** A vertical peak meter from −60 to +6 dB: instant attack, a release that closes 15 % of the gap
    per update, red above 0 dBFS. Its owner feeds it from a timer; it repaints only when the bar
    moves by a pixel row or the over state changes. */
class qsLevelMeter : public juce::Component
{
public:
    qsLevelMeter();
    ~qsLevelMeter() override;

    /** A linear block peak (0 … 1 and above). */
    void setPeak (float peak);
    /** A level in dB; the same rule as setPeak. */
    void setLevelDb (float db);

    void paint (juce::Graphics& g) override;

    float smoothedDb = -60.0f;
    float level = 0.0f;
    bool isOver = false;
    float minDb = -60.0f;
    float maxDb = 6.0f;
    float releaseCoefficient = 0.15f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qsLevelMeter)
};

} // namespace qs
