#include "ProcessorWatch.h"

#include "dsp/shared/MessageThreadCheck.h"

namespace qs::core
{

ProcessorWatch::ProcessorWatch (juce::AudioProcessor& p) : processor (p)
{
    processor.addListener (this);
}

ProcessorWatch::~ProcessorWatch()
{
    processor.removeListener (this);
}

ProcessorWatch::Gestures::Subscription ProcessorWatch::watchGestures (std::function<void (int, bool)> callback)
{
    return gestures.subscribe (std::move (callback));
}

void ProcessorWatch::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    passOn (index, true);
}

void ProcessorWatch::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    passOn (index, false);
}

void ProcessorWatch::passOn (int index, bool begins) const
{
    // The thread first: a host's gesture on its audio thread goes no further than this lock-free check.
    if (qs::dsp::MessageThreadCheck::isMessageThreadOrLockHolder() && gestures.size() > 0)
        gestures.call (index, begins);
}

} // namespace qs::core
