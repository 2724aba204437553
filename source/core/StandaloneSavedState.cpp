/*
 * Hands the block to the safe writer and, on failure, words its reason for the user.
 */
#include "core/StandaloneSavedState.h"

#include "core/SafeFileWriter.h"

namespace qs::core::StandaloneSavedState
{

bool write (const juce::File& file, const juce::MemoryBlock& data, juce::String& message)
{
    auto why = SafeFileWriter::Failure::none;
    if (SafeFileWriter::replaceWithData (file, data.getData(), data.getSize(), &why))
        return true;
    // Only a failure touches `message`; success leaves the caller's text.
    message = SafeFileWriter::saveFailureMessage ("state", why);
    return false;
}

} // namespace qs::core::StandaloneSavedState
