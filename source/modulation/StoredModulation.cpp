/*
 * Filters a modulation element in two passes: the first notes the last acceptable record for each
 * ID, the second copies exactly those records into a new element, leaving the input untouched.
 */
#include "StoredModulation.h"

#include <map>

namespace qs::modulation::StoredModulation
{

std::unique_ptr<juce::XmlElement> keepKnownRecords (const juce::XmlElement& modulation,
                                                    const std::function<bool (const juce::String& id)>& isKnown)
{
    if (! modulation.hasTagName ("Modulation"))
        return nullptr;

    // The last record of each known ID, found in one pass.
    std::map<juce::String, const juce::XmlElement*> last;

    for (const auto* record : modulation.getChildWithTagNameIterator ("Parameter"))
    {
        const auto id = record->getStringAttribute ("id");
        // Without an `isKnown` function no record is kept; calling an empty one would throw. A
        // later record replaces an earlier one here.
        if (id.isNotEmpty() && record->getFirstChildElement() != nullptr && isKnown && isKnown (id))
            last[id] = record;
    }

    auto kept = std::make_unique<juce::XmlElement> ("Modulation");

    if (const auto* global = modulation.getChildByName ("Global"))
        kept->addChildElement (new juce::XmlElement (*global));

    // Comparing pointers, not IDs, drops the earlier duplicates: records A, B, A come out as B and
    // the second A.
    for (const auto* record : modulation.getChildWithTagNameIterator ("Parameter"))
        if (const auto found = last.find (record->getStringAttribute ("id")); found != last.end() && found->second == record)
            kept->addChildElement (new juce::XmlElement (*record));

    return kept;
}

} // namespace qs::modulation::StoredModulation
