#pragma once

#include <juce_core/juce_core.h>

namespace qs::core
{

/** Alive on a host thread around a wrapper's call that hands the processor a host state, to
    learn whether the processor took the document: juce::AudioProcessor::setStateInformation
    answers nothing, and the framework's LV2 wrapper calls it from inside its own restore.

    The processor's restore reports each document it is handed on the calling thread
    (`report`); a watch alive on that thread keeps the last answer. The restore decides on the
    calling thread (work it carries over to the message thread afterwards does not change the
    answer). Without a watch a report does nothing, so the paths that ask nothing (the
    standalone program, presets) are as before. Watches nest: the innermost one hears. */
class StateRestoreWatch
{
public:
    StateRestoreWatch() noexcept;
    ~StateRestoreWatch();

    /** True when a document reached the processor on this thread while the watch was alive
        and the last one was refused whole (nothing changed). */
    bool refused() const noexcept { return answer == Answer::refused; }

    /** Called by the processor's restore with whether it took the document. */
    static void report (bool accepted) noexcept;

private:
    enum class Answer { none, accepted, refused };

    Answer answer = Answer::none;
    StateRestoreWatch* const outer;

    JUCE_DECLARE_NON_COPYABLE (StateRestoreWatch)
};

} // namespace qs::core
