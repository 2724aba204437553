#include "qsLevelMeter.h"

#include "qsCustomLookAndFeel.h"

#include <cmath>

namespace qs
{

namespace
{
constexpr float floorDb = -100.0f;
}

qsLevelMeter::qsLevelMeter()
{
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
}

qsLevelMeter::~qsLevelMeter() = default;

void qsLevelMeter::setPeak (float peak)
{
    setLevelDb (peak > 0.0f ? juce::jmax (floorDb, 20.0f * std::log10 (peak)) : floorDb);
}

void qsLevelMeter::setLevelDb (float db)
{
    if (std::isnan (db))
        db = floorDb;
    db = juce::jlimit (floorDb, 1000.0f, db);

    if (db > smoothedDb)
        smoothedDb = db;
    else
        smoothedDb += (db - smoothedDb) * releaseCoefficient;

    const float norm = maxDb > minDb ? juce::jlimit (0.0f, 1.0f, (smoothedDb - minDb) / (maxDb - minDb)) : 0.0f;
    const bool over = smoothedDb > 0.0f;
    const float h = (float) getHeight();

    if ((int) (level * h) != (int) (norm * h) || over != isOver)
    {
        level = norm;
        isOver = over;
        repaint();
    }
    else
    {
        level = norm;
    }
}

void qsLevelMeter::paint (juce::Graphics& g)
{
    auto* lf = dynamic_cast<qsCustomLookAndFeel*> (&getLookAndFeel());
    const auto background = lf != nullptr ? lf->meterBkgColour : juce::Colour (0xff333333);
    const auto bar = lf != nullptr ? lf->fillColour : juce::Colour (0xff00cc88);
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (background);
    g.fillRoundedRectangle (bounds, 1.0f);

    if (level > 0.0f)
    {
        const float h = bounds.getHeight();
        const float b = juce::jmin (h, level * h);
        g.setColour (isOver ? juce::Colours::red : bar);
        g.fillRoundedRectangle (bounds.getX(), bounds.getY() + h - b, bounds.getWidth(), b, 1.0f);
    }
}

} // namespace qs
