#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qs::modulation
{

/** Vetting of a "Modulation" element read from outside (host state, preset, slot snapshot)
    before the manager stores it. Any thread; no state. */
namespace StoredModulation
{
    /** A copy holding the "Global" element and one "Parameter" record per ID that `isKnown`
        accepts: the last one the document gives for it (the one a load would keep), in document
        order. Records for IDs that are no parameter, without an ID or without a settings element
        are dropped, so a document cannot make the engine hold thousands of modulators. Null when
        `modulation` is not a "Modulation" element. */
    std::unique_ptr<juce::XmlElement> keepKnownRecords (const juce::XmlElement& modulation,
                                                        const std::function<bool (const juce::String& id)>& isKnown);
} // namespace StoredModulation

} // namespace qs::modulation
